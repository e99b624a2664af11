// The field tables' coders straight to and from text against the tree's: the streaming writer
// gives the tree's bytes, and json::quickDecode reads every kind of field it knows from the store
// form and on any text gives what decode gives or is unsure, never a record decode would refuse or
// read otherwise.
#include "core/common/Fields.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <variant>

using namespace welmo;

namespace streamed {

enum class Shade { light, dark, unnamed }; // `unnamed` has no raw text

struct Leaf {
    std::string name;
    double value = 0;
};

struct None {};
struct Reveal {
    std::string path;
};
using Action = std::variant<None, Reveal>;

// Coders written by hand: stored as a pair.
struct HandMade {
    int32_t a = 0;
    std::string b;
};

// Fields and a custom part whose key falls between theirs.
struct WithCustom {
    int32_t a = 0;
    int32_t z = 0;
    std::string extra;
};

// Two fields on one key: the later one in the table wins in the tree.
struct Twice {
    std::optional<int32_t> first;
    int32_t second = 0;
};

// Keys that sort apart from their table order: an empty key, capitals before small letters, a
// prefix, a key needing an escape and one beyond ASCII.
struct Keys {
    int32_t e = 0;
    int32_t empty = 0;
    int32_t zeta = 0;
    int32_t slash = 0;
    int32_t pid2 = 0;
    int32_t pid = 0;
};

struct Every {
    int8_t small = 0;
    int32_t pid = 0;
    int64_t big = 0;
    uint64_t huge = 0;
    uint16_t port = 0;
    float ratio = 0;
    double cpu = 0;
    bool on = false;
    std::string text;
    Date when;
    Shade shade = Shade::light;
    std::optional<std::string> note;
    std::optional<Date> seen;
    std::optional<Leaf> best;
    std::optional<double> maybe;
    std::vector<Leaf> leaves;
    std::vector<std::string> names;
    std::vector<double> values;
    std::vector<bool> flags;
    std::vector<Shade> shades;
    std::vector<std::vector<int32_t>> grid;
    std::map<std::string, int32_t> counts;
    std::map<std::string, Leaf> byName;
    std::optional<std::vector<int64_t>> ids;
    std::vector<uint8_t> key;     // stored as hex text
    std::optional<double> scaled; // stored in percent
    Action action;
    std::optional<Action> next;
    HandMade hand;
    WithCustom custom;
    Twice twice;
    Keys keys;
};

// For the quick reader: every kind of field it reads itself.
struct Plain {
    int8_t small = 0;
    int32_t pid = 0;
    int64_t big = 0;
    uint64_t huge = 0;
    uint16_t port = 0;
    double cpu = 0;
    bool on = false;
    std::string text;
    Date when;
    Shade shade = Shade::light;
    std::optional<std::string> note;
    std::optional<Leaf> best;
    std::optional<double> maybe;
    int32_t level = 5; // may be missing: reads as 5
    std::vector<Leaf> leaves;
    std::vector<bool> flags;
    std::vector<std::vector<int32_t>> grid;
    std::map<std::string, int32_t> counts;
    std::optional<std::vector<int64_t>> ids;
    int32_t stepped = 0; // stored in tenths, whole tenths only
};

// Unsure of as a whole for the part it cannot read.
struct Holder {
    Plain plain;
    Action action;
};
struct Custom {
    WithCustom custom;
};
// One member under its old key and its new one.
struct Renamed {
    std::optional<int32_t> level;
};

WELMO_RECORD(Shade);
WELMO_RECORD(Leaf);
WELMO_RECORD(None);
WELMO_RECORD(Reveal);
WELMO_RECORD(Action);
WELMO_RECORD(HandMade);
WELMO_RECORD(WithCustom);
WELMO_RECORD(Twice);
WELMO_RECORD(Keys);
WELMO_RECORD(Every);
WELMO_RECORD(Plain);
WELMO_RECORD(Holder);
WELMO_RECORD(Custom);
WELMO_RECORD(Renamed);

constexpr json::RawValue<Shade> kShades[] = {{Shade::light, "light"}, {Shade::dark, "dark"}};
WELMO_RAW_VALUES(Shade, kShades, "unknown shade")

WELMO_FIELDS(Leaf, WELMO_FIELD(value), WELMO_FIELD(name))
WELMO_FIELDS(None)
WELMO_FIELDS(Reveal, json::field("_0", &Self::path))
WELMO_ONE_OF(Action, "none", "reveal")

void to_json(json::Value& j, const HandMade& h) {
    j = json::Value::array({h.a, h.b});
}
void from_json(const json::Value& j, HandMade& h) {
    h.a = json::get<int32_t>(j.at(0));
    h.b = json::get<std::string>(j.at(1));
}

WELMO_FIELDS(WithCustom, WELMO_FIELD(z), WELMO_FIELD(a),
             json::custom<Self>([](json::Value& obj, const Self& s) { obj["m-extra"] = s.extra; },
                                [](const json::Value& obj, Self& s) {
                                    s.extra = json::required<std::string>(obj, "m-extra");
                                }))

WELMO_FIELDS(Twice, json::field("k", &Self::second), json::field("k", &Self::first))

WELMO_FIELDS(Keys, json::field("\xC3\xA9", &Self::e), json::field("", &Self::empty),
             json::field("Zeta", &Self::zeta), json::field("a/b", &Self::slash), WELMO_FIELD(pid2),
             WELMO_FIELD(pid))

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
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

WELMO_FIELDS(Every, json::field("Zsmall", &Self::small), WELMO_FIELD(pid), json::field("pid2", &Self::big),
             WELMO_FIELD(huge), json::field("a/port", &Self::port), WELMO_FIELD(ratio), WELMO_FIELD(cpu),
             WELMO_FIELD(on), WELMO_FIELD(text), WELMO_FIELD(when), WELMO_FIELD(shade), WELMO_FIELD(note),
             WELMO_FIELD(seen), WELMO_FIELD(best), WELMO_FIELD(maybe), WELMO_FIELD(leaves),
             WELMO_FIELD(names), WELMO_FIELD(values), WELMO_FIELD(flags), WELMO_FIELD(shades),
             WELMO_FIELD(grid), WELMO_FIELD(counts), WELMO_FIELD(byName), WELMO_FIELD(ids),
             json::field("key", &Self::key, hex, unhex),
             json::field(
                 "scaled", &Self::scaled, [](double d) { return d * 100; }, [](double d) { return d / 100; }),
             WELMO_FIELD(action), WELMO_FIELD(next), WELMO_FIELD(hand), WELMO_FIELD(custom),
             WELMO_FIELD(twice), json::field("\xC3\xA9keys", &Self::keys))

WELMO_FIELDS(Plain, json::field("Zsmall", &Self::small), WELMO_FIELD(pid), WELMO_FIELD(big),
             WELMO_FIELD(huge), WELMO_FIELD(port), WELMO_FIELD(cpu), WELMO_FIELD(on), WELMO_FIELD(text),
             WELMO_FIELD(when), WELMO_FIELD(shade), WELMO_FIELD(note), WELMO_FIELD(best), WELMO_FIELD(maybe),
             WELMO_FIELD(level).orDefault(), WELMO_FIELD(leaves), WELMO_FIELD(flags), WELMO_FIELD(grid),
             WELMO_FIELD(counts), WELMO_FIELD(ids),
             json::field(
                 "stepped", &Self::stepped, [](int32_t v) { return int64_t(v) * 10; },
                 [](int64_t stored) {
                     if (stored % 10 != 0) {
                         throw json::DecodeError("not a whole tenth");
                     }
                     return int32_t(stored / 10);
                 }))
WELMO_FIELDS(Holder, WELMO_FIELD(plain), WELMO_FIELD(action))
WELMO_FIELDS(Custom, WELMO_FIELD(custom))
WELMO_FIELDS(Renamed, json::field("old", &Self::level), WELMO_FIELD(level))

} // namespace streamed

using streamed::Every;
using streamed::Leaf;
using streamed::Shade;

namespace {

Date at(const char* text) {
    return *parseISO8601(text);
}

// Text that needs every escape, a NUL, DEL, valid UTF-8 of each length and invalid UTF-8 of each
// kind (a lone continuation, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
const std::string kOddText = std::string("q\"b\\s/n\nr\rt\tb\bf\f\x01\x1f") + std::string(1, '\0') + "\x7f" +
                             "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" + "\x80" + "\xC3" + "x" + "\xC0\xAF" +
                             "\xED\xA0\x80" + "\xF4\x90\x80\x80" + "\xE0\x80";

Every full() {
    Every e;
    e.small = -7;
    e.pid = 812;
    e.big = 1234567890123;
    e.huge = 42;
    e.port = 8080;
    e.ratio = 0.25f;
    e.cpu = 12.5;
    e.on = true;
    e.text = "/Applications/A.app";
    e.when = at("2026-12-12T12:00:00Z") + std::chrono::milliseconds(900);
    e.shade = Shade::dark;
    e.note = "n";
    e.seen = at("2001-02-03T04:05:06Z");
    e.best = Leaf{"best", 3.5};
    e.maybe = 0.0;
    e.leaves = {{"a", 1}, {"b", -2.75}};
    e.names = {"x", "", "y/z"};
    e.values = {1, 2.5, -3};
    e.flags = {true, false, true};
    e.shades = {Shade::dark, Shade::light};
    e.grid = {{}, {1, 2}, {-3}};
    e.counts = {{"812:100", 5}, {"1203:200", 6}, {"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"", 4}};
    e.byName = {{"one", {"1", 1}}, {"two/", {"2", 2}}};
    e.ids = std::vector<int64_t>{};
    e.key = {0x0f, 0xa0};
    e.scaled = 0.125;
    e.action = streamed::Reveal{"/Logs"};
    e.next = streamed::None{};
    e.hand = {3, "h/i"};
    e.custom = {1, 2, "m"};
    e.twice = {7, 8};
    e.keys = {1, 2, 3, 4, 5, 6};
    return e;
}

// Both writers on one record: the same bytes, or both nothing.
void expectSameBytes(const Every& e, const std::string& name) {
    auto streamed = json::encode(e);
    auto tree = json::encodeThroughTree(e);
    ASSERT_TRUE(tree) << name;
    EXPECT_EQ(streamed, tree) << name;
}

} // namespace

TEST(StreamingWriter, GivesTheTreesBytesForEveryKindOfField) {
    struct Case {
        const char* name;
        std::function<void(Every&)> change;
    } cases[] = {
        {"a new record: empty texts, lists and maps, optionals absent", [](Every& e) { e = Every{}; }},
        {"every field set", [](Every&) {}},
        {"optionals absent beside set fields",
         [](Every& e) {
             e.note.reset();
             e.seen.reset();
             e.best.reset();
             e.maybe.reset();
             e.ids.reset();
             e.scaled.reset();
             e.next.reset();
             e.twice.first.reset();
         }},
        {"negative zero",
         [](Every& e) {
             e.cpu = -0.0;
             e.ratio = -0.0f;
             e.values = {-0.0, 0.0};
             e.maybe = -0.0;
             e.scaled = -0.0;
         }},
        {"doubles of every form",
         [](Every& e) {
             e.values = {0.1,
                         -1.5,
                         1e16,
                         1e16 - 2,
                         1e15 + 0.5,
                         1e-4,
                         9.99e-5,
                         5e-324,
                         2.2250738585072014e-308,
                         1e21,
                         1e300,
                         -1e-300,
                         std::numeric_limits<double>::max(),
                         123456789.125,
                         1 / 3.0,
                         9007199254740993.0};
             e.ratio = 0.1f; // a float goes out as the double it widens to
             e.cpu = 1e100;
             e.best = Leaf{"x", -2.5e-7};
         }},
        {"integer limits",
         [](Every& e) {
             e.small = std::numeric_limits<int8_t>::min();
             e.pid = std::numeric_limits<int32_t>::min();
             e.big = std::numeric_limits<int64_t>::min();
             e.huge = std::numeric_limits<uint64_t>::max();
             e.port = std::numeric_limits<uint16_t>::max();
             e.ids = std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -1, 0};
             e.counts = {{"max", std::numeric_limits<int32_t>::max()}};
         }},
        {"texts needing escapes, beyond ASCII and invalid UTF-8",
         [](Every& e) {
             e.text = kOddText;
             e.note = kOddText;
             e.names = {kOddText, "\xFF", std::string(1, '\0')};
             e.counts = {{kOddText, 1}, {"\x7f", 2}, {"\xFF", 3}, {"a\"b", 4}};
             e.byName = {{kOddText, {kOddText, 1}}};
             e.action = streamed::Reveal{kOddText};
             e.hand.b = kOddText;
             e.custom.extra = kOddText;
         }},
        {"dates",
         [](Every& e) {
             e.when = at("1970-01-01T00:00:00Z");
             e.seen = at("2038-01-19T03:14:08Z") + std::chrono::milliseconds(999);
         }},
    };
    for (const auto& c : cases) {
        Every e = full();
        c.change(e);
        expectSameBytes(e, c.name);
    }
}

TEST(StreamingWriter, SortsKeysByteWiseAndEscapesThem) {
    streamed::Keys k{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(json::encode(k), R"({"":2,"Zeta":3,"a\/b":4,"pid":6,"pid2":5,")"
                               "\xC3\xA9"
                               R"(":1})");
    EXPECT_EQ(json::encode(streamed::Twice{std::nullopt, 8}), R"({"k":8})");
    EXPECT_EQ(json::encode(streamed::WithCustom{1, 2, "m"}), R"({"a":1,"m-extra":"m","z":2})");
}

TEST(StreamingWriter, FieldTablesStreamAndHandWrittenCodersBuildTheirTree) {
    EXPECT_NE(json::detail::Streamer<Every>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<Shade>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<streamed::Action>::write, nullptr);
    EXPECT_EQ(json::detail::Streamer<streamed::HandMade>::write, nullptr);
    EXPECT_EQ(json::encode(streamed::HandMade{3, "x"}), R"([3,"x"])");
}

TEST(StreamingWriter, NonFiniteNumbersAndUnnamedEnumValuesGiveNoBytes) {
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(Every&)> change;
    } cases[] = {
        {"a field", [](Every& e) { e.cpu = nan; }},
        {"a float field", [](Every& e) { e.ratio = std::numeric_limits<float>::infinity(); }},
        {"in a list",
         [](Every& e) {
             e.values = {1, -inf};
         }},
        {"in an optional", [](Every& e) { e.maybe = nan; }},
        {"in a nested record",
         [](Every& e) {
             e.best = Leaf{"x", inf};
         }},
        {"in a record in a list", [](Every& e) { e.leaves[1].value = nan; }},
        {"in a record in a map", [](Every& e) { e.byName["one"].value = -inf; }},
        {"from a converted field", [](Every& e) { e.scaled = inf; }},
        {"an enum value without a raw text", [](Every& e) { e.shade = Shade::unnamed; }},
        {"such an enum value in a list",
         [](Every& e) {
             e.shades = {Shade::light, Shade::unnamed};
         }},
    };
    for (const auto& c : cases) {
        Every e = full();
        c.change(e);
        EXPECT_FALSE(json::encode(e)) << c.name;
        EXPECT_FALSE(json::encodeThroughTree(e)) << c.name;
        std::string out = "stale";
        EXPECT_FALSE(json::encodeInto(out, e)) << c.name;
        EXPECT_EQ(out, "") << c.name;
        // The room is used again for the next text, with nothing of the failed one left in it.
        ASSERT_TRUE(json::encodeInto(out, full())) << c.name;
        EXPECT_EQ(out, json::encodeThroughTree(full())) << c.name;
    }
}

// ---- The quick reader: what decode gives, or unsure ----

using streamed::Plain;

namespace {

Plain fullPlain() {
    Plain p;
    p.small = -7;
    p.pid = 812;
    p.big = -1234567890123;
    p.huge = 42;
    p.port = 8080;
    p.cpu = 12.5;
    p.on = true;
    p.text = std::string("q\"b\\s/n\nr\rt\tb\bf\f\x01\x1f") + std::string(1, '\0') +
             "\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    p.when = *parseISO8601("2026-12-12T12:00:00Z");
    p.shade = streamed::Shade::dark;
    p.note = "n";
    p.best = streamed::Leaf{"best", 3.5};
    p.maybe = 0.0;
    p.level = 2;
    p.leaves = {{"a", 1}, {"b", -2.75}};
    p.flags = {true, false};
    p.grid = {{}, {1, 2}, {-3}};
    p.counts = {{"812:100", 5}, {"b", 1}, {"\xC3\xA9", 3}, {"", 4}};
    p.ids = std::vector<int64_t>{};
    p.stepped = 4;
    return p;
}

// What either reader gives, as bytes; "refused" for nothing.
template <class T> std::string bytes(const std::optional<T>& v) {
    return v ? json::encode(*v).value_or("unwritable") : "refused";
}

} // namespace

TEST(QuickReader, ReadsTheStoreFormOfEveryKindOfFieldItKnows) {
    struct Case {
        const char* name;
        std::function<void(Plain&)> change;
    } cases[] = {
        {"every field set", [](Plain&) {}},
        {"a new record", [](Plain& p) { p = Plain{}; }},
        {"optionals absent",
         [](Plain& p) {
             p.note.reset();
             p.best.reset();
             p.maybe.reset();
             p.ids.reset();
         }},
        {"integer limits",
         [](Plain& p) {
             p.small = std::numeric_limits<int8_t>::min();
             p.pid = std::numeric_limits<int32_t>::max();
             p.big = std::numeric_limits<int64_t>::min();
             p.huge = std::numeric_limits<uint64_t>::max();
             p.port = std::numeric_limits<uint16_t>::max();
         }},
        {"doubles of every form",
         [](Plain& p) {
             p.cpu = 1e300;
             p.maybe = -2.5e-7;
             p.leaves = {{"x", 0.1}, {"y", 1e16}, {"z", 5e-324}, {"w", 1 / 3.0}};
         }},
    };
    for (const auto& c : cases) {
        Plain p = fullPlain();
        c.change(p);
        auto text = json::encode(p);
        ASSERT_TRUE(text) << c.name;
        auto read = json::quickDecode<Plain>(*text);
        ASSERT_TRUE(read) << c.name << ": unsure of " << *text;
        EXPECT_EQ(json::encode(*read), text) << c.name;
        EXPECT_EQ(bytes(read), bytes(json::decode<Plain>(*text))) << c.name;
    }
}

TEST(QuickReader, GivesWhatTheTreeGivesOrIsUnsure) {
    const std::string base = *json::encode(fullPlain());
    // `base` with its first `from` replaced by `to`.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string t = base;
        auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // White space around every key, value and bracket.
    auto spaced = [&] {
        std::string t = " ";
        for (char c : base) {
            t += c;
            if (c == ',' || c == '{' || c == '[') {
                t += "\n\t ";
            }
        }
        for (size_t at = 0; (at = t.find("\":", at)) != std::string::npos; at += 4) {
            t.replace(at, 2, "\" :\r");
        }
        return t + " \n";
    };
    struct Case {
        const char* name;
        std::string text;
        bool sure;
    } cases[] = {
        {"white space everywhere", spaced(), true},
        {"an unknown key with a nested value", with("{", R"({"new":{"a":[1,{"b":null}],"c":"\u00e9"},)"),
         true},
        {"keys in another order", with("\"Zsmall\":-7,", "").insert(base.size() - 13, ",\"Zsmall\":-7"),
         true},
        {"an optional null", with("\"note\":\"n\"", "\"note\":null"), true},
        {"a defaulted key null", with("\"level\":2", "\"level\":null"), true},
        {"a defaulted key missing", with("\"level\":2,", ""), true},
        {"an enum text with an escape", with("\"dark\"", "\"d\\u0061rk\""), true},
        {"a key with an escape", with("\"pid\":", "\"p\\u0069d\":"), false},
        {"a key twice", with("\"pid\":812", "\"pid\":1,\"pid\":812"), false},
        {"a map key twice", with("\"b\":1", "\"b\":1,\"b\":2"), false},
        {"a double written -0", with("\"cpu\":12.5", "\"cpu\":-0"), false},
        {"an integer written 3.0", with("\"pid\":812", "\"pid\":812.0"), false},
        {"the largest unsigned integer", with("\"huge\":42", "\"huge\":18446744073709551615"), true},
        {"an integer beyond 64 bits", with("\"huge\":42", "\"huge\":18446744073709551616"), false},
        {"a signed integer beyond its 64 bits",
         with("\"big\":-1234567890123", "\"big\":-9223372036854775809"), false},
        {"an unsigned -0", with("\"huge\":42", "\"huge\":-0"), false},
        {"an unsigned below 0", with("\"port\":8080", "\"port\":-1"), false},
        {"an integer beyond its type", with("\"Zsmall\":-7", "\"Zsmall\":128"), false},
        {"a double beyond range", with("\"cpu\":12.5", "\"cpu\":1e400"), false},
        // The tree reads an integer past 64 bits as a double, and refuses one past a double's range.
        {"an unknown key with an integer beyond a double",
         with("{", "{\"new\":[1" + std::string(400, '0') + "],"), false},
        {"a text for a number", with("\"pid\":812", "\"pid\":\"812\""), false},
        {"a number for a text", with("\"name\":\"a\"", "\"name\":1"), false},
        {"a bad date", with("2026-12-12T12:00:00Z", "2026-13-12T12:00:00Z"), false},
        {"an unknown enum text", with("\"dark\"", "\"dim\""), false},
        {"a required key missing", with("\"pid\":812,", ""), false},
        {"a required key null", with("\"pid\":812", "\"pid\":null"), false},
        {"a converted field its reader refuses", with("\"stepped\":40", "\"stepped\":41"), false},
        {"a surrogate escape", with("\"note\":\"n\"", "\"note\":\"\\ud83d\\ude00\""), false},
        {"nesting past the scan's depth",
         with("{", "{\"deep\":" + std::string(80, '[') + std::string(80, ']') + ","), false},
        {"text after the record", base + "x", false},
        {"a second record", base + base, false},
        {"a byte order mark", "\xEF\xBB\xBF" + base, false},
        {"cut short", base.substr(0, base.size() - 1), false},
    };
    for (const auto& c : cases) {
        auto read = json::quickDecode<Plain>(c.text);
        auto tree = json::decode<Plain>(c.text);
        EXPECT_EQ(read.has_value(), c.sure) << c.name << ": " << c.text;
        if (read) {
            EXPECT_EQ(bytes(read), bytes(tree)) << c.name;
        }
    }
}

TEST(QuickReader, LeavesHandWrittenPartsToTheTree) {
    streamed::Holder h{fullPlain(), streamed::Reveal{"/l"}};
    auto text = *json::encode(h);
    EXPECT_FALSE(json::quickDecode<streamed::Holder>(text)) << "a one-key union";
    EXPECT_TRUE(json::decode<streamed::Holder>(text));
    auto custom = *json::encode(streamed::Custom{{1, 2, "x"}});
    EXPECT_FALSE(json::quickDecode<streamed::Custom>(custom)) << "a custom part";
    EXPECT_TRUE(json::decode<streamed::Custom>(custom));
}

TEST(QuickReader, LeavesAMemberUnderTwoKeysToTheTree) {
    // The tree's reader takes the keys in the table's order, whatever the text's.
    for (std::string text : {R"({"level":1,"old":2})", R"({"old":2,"level":1})", R"({"old":2})",
                             R"({"level":1})", R"({"level":null,"old":2})"}) {
        auto read = json::quickDecode<streamed::Renamed>(text);
        if (read) {
            EXPECT_EQ(bytes(read), bytes(json::decode<streamed::Renamed>(text))) << text;
        }
    }
}
