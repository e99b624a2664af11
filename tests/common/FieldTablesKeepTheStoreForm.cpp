/*
 * Defines a record, shapes::Shape, with one field of each kind, its field table and a one-key
 * Action union. The tests then check the exact text the tables write and that the text reads back
 * equal. They also check how missing, null and out-of-range keys read or are refused, down to the
 * reader's error texts. The helper with() builds each test text from the full record's written
 * form, with one key removed or replaced.
 */
#include "core/common/Fields.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <variant>

using namespace welmo;

namespace shapes {

enum class Shade { light, dark };

struct Part {
    std::string name;
    int64_t size = 0;
    bool operator==(const Part&) const = default;
};

// The defaulted == lets the read-back test compare whole records.
struct Shape {
    int32_t pid = 0;
    uint64_t bytes = 0;
    double cpu = 0;
    std::string path;
    bool on = false;
    Date when;
    Shade shade = Shade::light;
    std::optional<std::string> note;
    std::optional<Date> seen;
    std::vector<Part> parts;
    std::map<std::string, int32_t> counts;
    std::optional<Part> best;
    int64_t version = 2;                     // may be missing: reads as 2
    std::string mode = "auto";               // may be missing: reads as "manual"
    std::vector<uint8_t> key;                // stored as hex text
    std::optional<std::vector<uint8_t>> tag; // stored as hex text when present
    std::string extra;                       // a custom part: the key "x-extra"
    bool operator==(const Shape&) const = default;
};

WELMO_RECORD(Shade);
WELMO_RECORD(Part);
WELMO_RECORD(Shape);

constexpr json::RawValue<Shade> kShades[] = {{Shade::light, "light"}, {Shade::dark, "dark"}};
WELMO_RAW_VALUES(Shade, kShades, "unknown shade")

WELMO_FIELDS(Part, WELMO_FIELD(name), WELMO_FIELD(size))

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
    // Odd lengths and any character outside lowercase hex are refused, so "0", "xyz" and "0A" all
    // fail.
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw json::DecodeError("not hex");
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// cpu is stored as "cpu_percent". version's orDefault reads as the member's own default, 2, when
// missing or null. mode's orDefault("manual") reads as "manual" rather than its default "auto".
// The custom part always writes "x-extra", even empty, and reads it as "" when it is missing.
WELMO_FIELDS(Shape, WELMO_FIELD(pid), WELMO_FIELD(bytes), json::field("cpu_percent", &Self::cpu),
             WELMO_FIELD(path), WELMO_FIELD(on), WELMO_FIELD(when), WELMO_FIELD(shade), WELMO_FIELD(note),
             WELMO_FIELD(seen), WELMO_FIELD(parts), WELMO_FIELD(counts), WELMO_FIELD(best),
             WELMO_FIELD(version).orDefault(), WELMO_FIELD(mode).orDefault("manual"),
             json::field("key", &Self::key, hex, unhex), json::field("tag", &Self::tag, hex, unhex),
             json::custom<Self>([](json::Value& obj, const Self& s) { obj["x-extra"] = s.extra; },
                                [](const json::Value& obj, Self& s) {
                                    s.extra = json::optional<std::string>(obj, "x-extra").value_or("");
                                }))

// A one-key union of records, as action objects are stored.
struct None {
    bool operator==(const None&) const = default;
};
struct Reveal {
    std::string path;
    bool operator==(const Reveal&) const = default;
};
using Action = std::variant<None, Reveal>;
WELMO_RECORD(None);
WELMO_RECORD(Reveal);
WELMO_RECORD(Action);

WELMO_FIELDS(None)
WELMO_FIELDS(Reveal, json::field("_0", &Self::path))
WELMO_ONE_OF(Action, "none", "reveal")

} // namespace shapes

using shapes::Action;
using shapes::Shape;

namespace {

Date at(const char* text) {
    return *parseISO8601(text);
}

// The optionals note, seen, best and tag stay absent, so the written text leaves them out. bytes
// is the largest uint64_t.
Shape full() {
    Shape s;
    s.pid = 812;
    s.bytes = 18446744073709551615ull;
    s.cpu = 12.5;
    s.path = "/Applications/A.app";
    s.on = true;
    // The 900 ms are dropped on writing, which gives "12:00:00Z".
    s.when = at("2026-12-12T12:00:00Z") + std::chrono::milliseconds(900);
    s.shade = shapes::Shade::dark;
    s.parts = {{"a", 1}, {"b", -2}};
    s.counts = {{"812:100", 5}, {"1203:200", 6}};
    s.key = {0x0f, 0xa0};
    return s;
}

// The error text of reading `text` as T, or "" when it reads.
template <class T> std::string readError(const std::string& text) {
    // The parse is dereferenced, so the text must be valid JSON. Only DecodeError is caught.
    try {
        json::get<T>(*json::parse(text));
        return "";
    } catch (const json::DecodeError& e) {
        return e.what();
    }
}

// The full record's text with `key` replaced by `value` (or left out when value is empty).
std::string with(const std::string& key, const std::string& value) {
    // Erasing a key that was never written, such as "zzz", changes nothing.
    auto j = json::toValue(full());
    j.erase(key);
    std::string text = json::write(j);
    if (value.empty()) {
        return text;
    }
    // Splices `,"key":value` in before the written text's closing brace. The text always has keys
    // before the brace, so the comma is valid. For example, with("pid", "8.0") ends in
    // ,"pid":8.0}.
    return text.substr(0, text.size() - 1) + ",\"" + key + "\":" + value + "}";
}

} // namespace

// The keys come out in byte order, so "1203:200" comes before "812:100" and "x-extra" comes last.
// Slashes are escaped.
TEST(FieldTables, WriteSortedKeysWholeSecondsAndLeaveOutAbsentOptionals) {
    EXPECT_EQ(
        *json::encode(full()),
        R"({"bytes":18446744073709551615,"counts":{"1203:200":6,"812:100":5},"cpu_percent":12.5,"key":"0fa0",)"
        R"("mode":"auto","on":true,"parts":[{"name":"a","size":1},{"name":"b","size":-2}],)"
        R"("path":"\/Applications\/A.app","pid":812,"shade":"dark","version":2,"when":"2026-12-12T12:00:00Z",)"
        R"("x-extra":""})");
}

TEST(FieldTables, ReadBackWhatTheyWrite) {
    Shape s = full();
    // Writing drops the milliseconds, so the expected record must drop them too, or the comparison
    // would fail.
    s.when = wholeSeconds(s.when);
    s.note = "n";
    s.seen = at("2026-01-02T03:04:05Z");
    s.best = shapes::Part{"c", 3};
    s.version = 7;
    s.mode = "off";
    s.tag = std::vector<uint8_t>{1};
    s.extra = "e";
    auto text = json::encode(s);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::decode<Shape>(*text), s);
    // Writing what was read gives the same text again.
    EXPECT_EQ(json::encode(*json::decode<Shape>(*text)), text);
}

TEST(FieldTables, MissingOrNullKeys) {
    struct Case {
        const char* name;
        std::string text;
        std::function<bool(const Shape&)> holds;
    } cases[] = {
        {"optional missing", with("note", ""), [](const Shape& s) { return !s.note; }},
        {"optional null", with("note", "null"), [](const Shape& s) { return !s.note; }},
        {"optional record null", with("best", "null"), [](const Shape& s) { return !s.best; }},
        {"optional converted null", with("tag", "null"), [](const Shape& s) { return !s.tag; }},
        {"default missing", with("version", ""), [](const Shape& s) { return s.version == 2; }},
        {"default null", with("version", "null"), [](const Shape& s) { return s.version == 2; }},
        {"given default missing", with("mode", ""), [](const Shape& s) { return s.mode == "manual"; }},
        {"integral float", with("pid", "8.0"), [](const Shape& s) { return s.pid == 8; }},
        {"unknown key", with("zzz", "[1]"), [](const Shape& s) { return s.pid == 812; }},
    };
    // On failure, the reader's error text is shown next to the case name.
    for (const auto& c : cases) {
        auto s = json::decode<Shape>(c.text);
        ASSERT_TRUE(s) << c.name << ": " << readError<Shape>(c.text);
        EXPECT_TRUE(c.holds(*s)) << c.name;
    }
}

// 2147483648 is one past the int32_t maximum, and -1 lies below any uint64_t. A fraction of a
// second in a date is refused, and so is a date given as a number. Shade names are case-sensitive.
TEST(FieldTables, RefuseBadRecordsWithTheReadersTexts) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {with("pid", ""), "missing key pid"},
        {with("pid", "\"8\""), "expected an integer"},
        {with("pid", "2147483648"), "integer out of range"},
        {with("pid", "8.5"), "not an integer"},
        {with("bytes", "-1"), "integer out of range"},
        {with("bytes", "1e30"), "not an integer"},
        {with("cpu_percent", "true"), "expected a number"},
        {with("on", "1"), "expected a Boolean"},
        {with("path", "null"), "expected a string"},
        {with("when", "\"2026-12-12T12:00:00.5Z\""), "bad date"},
        {with("when", "1765540800"), "expected a date"},
        {with("shade", "\"Dark\""), "unknown shade"},
        {with("shade", "1"), "expected a string"},
        {with("note", "4"), "expected a string"},
        {with("parts", "{}"), "expected an array"},
        {with("parts", R"([{"name":"a","size":1},{"name":"b"}])"), "missing key size"},
        {with("parts", "[3]"), "expected an object"},
        {with("best", R"({"name":"c","size":0.5})"), "not an integer"},
        {with("counts", R"({"a":2147483648})"), "integer out of range"},
        {with("counts", "[]"), "expected an object"},
        {with("version", "\"2\""), "expected an integer"},
        {with("key", "\"xyz\""), "not hex"},
        {with("key", "7"), "expected a string"},
        {with("tag", "\"0\""), "not hex"},
        {with("x-extra", "1"), "expected a string"},
    };
    for (const auto& c : cases) {
        // A refused text must both carry the expected error and decode to nothing.
        EXPECT_EQ(readError<Shape>(c.text), c.error) << c.text;
        EXPECT_FALSE(json::decode<Shape>(c.text)) << c.text;
    }
}

TEST(FieldTables, NonFiniteNumbersAndUnnamedEnumValuesRefuseTheSave) {
    Shape s = full();
    s.cpu = std::nan("");
    EXPECT_FALSE(json::encode(s));
    s = full();
    // 7 has no raw text, so the save is refused just as for NaN.
    s.shade = static_cast<shapes::Shade>(7);
    EXPECT_FALSE(json::encode(s));
}

TEST(FieldTables, OneKeyUnions) {
    EXPECT_EQ(json::encode(Action{shapes::None{}}), R"({"none":{}})");
    EXPECT_EQ(json::encode(Action{shapes::Reveal{"/Logs"}}), R"({"reveal":{"_0":"\/Logs"}})");

    // Only keys that name an alternative are counted. "other" beside "reveal" is ignored, while
    // two alternatives, none, or an unknown key alone give the same error. Extra keys inside the
    // "none" object are ignored.
    struct Case {
        const char* text;
        std::optional<Action> read;
        const char* error;
    } cases[] = {
        {R"({"none":{}})", shapes::None{}, ""},
        {R"({"none":{"x":1}})", shapes::None{}, ""},
        {R"({"reveal":{"_0":"/a"},"other":2})", shapes::Reveal{"/a"}, ""},
        {R"({"reveal":{"_0":"/a"},"none":{}})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"cleanup":{}})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"none":5})", std::nullopt, "expected an object"},
        {R"({"reveal":{}})", std::nullopt, "missing key _0"},
        {R"({"reveal":{"_0":3}})", std::nullopt, "expected a string"},
        {R"(["none"])", std::nullopt, "expected an object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::decode<Action>(c.text), c.read) << c.text;
        // For texts that read, readError gives "".
        EXPECT_EQ(readError<Action>(c.text), c.error) << c.text;
    }
}
