#include "core/common/Json.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace welmo;
using json::Value;

namespace {

struct Sample {
    std::string path;
    int32_t pid = 0;
    uint64_t bytes = 0;
    std::optional<std::string> note;
    Date when;
};

void to_json(Value& j, const Sample& s) {
    j = Value::object();
    json::put(j, "path", s.path);
    json::put(j, "pid", s.pid);
    json::put(j, "bytes", s.bytes);
    json::put(j, "note", s.note);
    json::put(j, "when", s.when);
}

void from_json(const Value& j, Sample& s) {
    s.path = json::required<std::string>(j, "path");
    s.pid = json::required<int32_t>(j, "pid");
    s.bytes = json::required<uint64_t>(j, "bytes");
    s.note = json::optional<std::string>(j, "note");
    s.when = json::required<Date>(j, "when");
}

Date at(const char* text) {
    return *parseISO8601(text);
}

} // namespace

TEST(StoreJson, SortedCompactEscapedAndRepeatable) {
    Sample s{"/Applications/A b.app", 812, 18446744073709551615ull, std::nullopt, at("2026-12-12T12:00:00Z")};
    auto once = json::encode(s);
    auto twice = json::encode(s);
    ASSERT_TRUE(once);
    EXPECT_EQ(*once, *twice);
    EXPECT_EQ(*once, R"({"bytes":18446744073709551615,"path":"\/Applications\/A b.app","pid":812,)"
                     R"("when":"2026-12-12T12:00:00Z"})");
}

TEST(StoreJson, DatesAreWrittenInWholeSeconds) {
    Date d = at("2026-12-12T12:00:00Z") + std::chrono::milliseconds(700);
    EXPECT_EQ(iso8601(d), "2026-12-12T12:00:00Z");
    EXPECT_EQ(iso8601(at("1999-02-28T23:59:59Z")), "1999-02-28T23:59:59Z");
    EXPECT_EQ(iso8601(at("1969-12-31T23:59:59Z") + std::chrono::milliseconds(300)), "1969-12-31T23:59:59Z");
    // At the clock's ends a date still writes as a whole second the reader accepts; the clock's
    // first fraction of a second lies before its first whole second and goes forward to it.
    EXPECT_EQ(iso8601(Date::max()), "2262-04-11T23:47:16Z");
    EXPECT_EQ(wholeSeconds(Date::max()), at("2262-04-11T23:47:16Z"));
    EXPECT_EQ(iso8601(Date::min()), "1677-09-21T00:12:44Z");
    EXPECT_EQ(wholeSeconds(Date::min()), at("1677-09-21T00:12:44Z"));
}

TEST(StoreJson, DatesAreReadOnlyWithinTheClocksRange) {
    // The clock counts nanoseconds in 64 bits: 1677-09-21T00:12:43.145… to 2262-04-11T23:47:16.854….
    struct Case {
        const char* text;
        bool read;
    } cases[] = {
        {"1677-09-21T00:12:43Z", false}, {"1677-09-21T00:12:44Z", true},  {"1678-01-01T00:00:00Z", true},
        {"2262-04-11T23:47:16Z", true},  {"2262-04-11T23:47:17Z", false}, {"2262-12-31T23:59:59Z", false},
        {"0000-01-01T00:00:00Z", false}, {"1600-02-29T00:00:00Z", false}, {"2611-01-01T00:00:00Z", false},
        {"9999-12-31T23:59:60Z", false}, {"1970-01-01T00:00:00Z", true},  {"2261-12-31T23:59:60Z", true},
    };
    for (const auto& c : cases) {
        auto d = parseISO8601(c.text);
        EXPECT_EQ(d.has_value(), c.read) << c.text;
        if (d && std::string_view(c.text).substr(17, 2) != "60") {
            EXPECT_EQ(iso8601(*d), c.text); // every date read is written back unchanged
        }
    }
}

TEST(StoreJson, SecondsBecomeADateOnlyWithinTheClocksRange) {
    struct Case {
        double seconds;
        std::optional<const char*> date;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1.75, "1970-01-01T00:00:01Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {9200000000.0, "2261-07-15T11:33:20Z"},
        {-9200000000.0, "1678-06-18T12:26:40Z"},
        {9223372037.0, std::nullopt},
        {-9223372037.0, std::nullopt},
        {1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = dateFromSeconds(c.seconds);
        ASSERT_EQ(d.has_value(), c.date.has_value()) << c.seconds;
        if (d) {
            EXPECT_EQ(iso8601(*d), *c.date) << c.seconds;
        }
    }
}

TEST(StoreJson, SecondsBetweenDatesNeverOverflow) {
    struct Case {
        Date from, to;
        double seconds;
    } cases[] = {
        {at("2026-12-12T13:05:00Z"), at("2026-12-12T13:05:20Z"), 20},
        {at("2026-12-12T13:05:20Z"), at("2026-12-12T13:05:00Z"), -20},
        {Date{}, Date{} + std::chrono::nanoseconds(1), 1e-9},
        // Further apart than the clock's difference can hold: 1700 → 2026 and the clock's ends.
        {at("1700-01-01T00:00:00Z"), at("2026-12-12T13:05:00Z"), 10317416700},
        {at("2026-12-12T13:05:00Z"), at("1700-01-01T00:00:00Z"), -10317416700},
        {Date::min(), Date::max(), 18446744073.709551615},
        {Date::max(), Date::min(), -18446744073.709551615},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(secondsBetween(c.from, c.to), c.seconds)
            << iso8601(c.from) << " → " << iso8601(c.to);
    }
}

TEST(StoreJson, ReaderRefusesBadRecords) {
    const char* good = R"({"bytes":1,"path":"x","pid":3,"when":"2026-12-12T12:00:00Z","extra":[1]})";
    ASSERT_TRUE(json::decode<Sample>(good));
    EXPECT_FALSE(json::decode<Sample>(good)->note);

    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"fraction in date", R"({"bytes":1,"path":"x","pid":3,"when":"2026-12-12T12:00:00.5Z"})"},
        {"offset in date", R"({"bytes":1,"path":"x","pid":3,"when":"2026-12-12T12:00:00+01:00"})"},
        {"impossible date", R"({"bytes":1,"path":"x","pid":3,"when":"2026-02-30T12:00:00Z"})"},
        {"year past the clock", R"({"bytes":1,"path":"x","pid":3,"when":"2611-01-01T00:00:00Z"})"},
        {"year before the clock", R"({"bytes":1,"path":"x","pid":3,"when":"0000-01-01T00:00:00Z"})"},
        {"missing key", R"({"bytes":1,"path":"x","when":"2026-12-12T12:00:00Z"})"},
        {"pid too large", R"({"bytes":1,"path":"x","pid":2147483648,"when":"2026-12-12T12:00:00Z"})"},
        {"pid not integral", R"({"bytes":1,"path":"x","pid":1.5,"when":"2026-12-12T12:00:00Z"})"},
        {"negative unsigned", R"({"bytes":-1,"path":"x","pid":3,"when":"2026-12-12T12:00:00Z"})"},
        {"wrong type", R"({"bytes":1,"path":7,"pid":3,"when":"2026-12-12T12:00:00Z"})"},
        {"optional of wrong type",
         R"({"bytes":1,"path":"x","pid":3,"note":4,"when":"2026-12-12T12:00:00Z"})"},
        {"not json", R"({"bytes":1,)"},
        {"not an object", R"([1,2])"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(json::decode<Sample>(c.text)) << c.name;
    }
    // null reads as an absent optional
    EXPECT_TRUE(
        json::decode<Sample>(R"({"bytes":1,"path":"x","pid":3,"note":null,"when":"2026-12-12T12:00:00Z"})"));
}

TEST(StoreJson, NonFiniteNumbersRefuseTheSave) {
    Value v = Value::object();
    v["x"] = std::nan("");
    EXPECT_THROW(json::write(v), json::EncodeError);
    v["x"] = 0.5;
    EXPECT_EQ(json::write(v), R"({"x":0.5})");
    v["x"] = 16.0;
    EXPECT_EQ(json::write(v), R"({"x":16})");
}

TEST(StoreJson, StringsAreEscapedAndInvalidUtf8Replaced) {
    std::string out;
    json::appendString(out, std::string("a\"\\/\n\x01\xC3\xA9\xFF", 9));
    EXPECT_EQ(out, "\"a\\\"\\\\\\/\\n\\u0001\xC3\xA9\xEF\xBF\xBD\"");
    EXPECT_TRUE(json::parse(out));
}

// Runs of plain bytes are taken many at a time: every kind of byte, at every place of strings
// shorter and longer than such a run, is written and read as one at a time would.
TEST(StoreJson, StringsAreWrittenAndReadAlikeAtEveryPlace) {
    struct Kind {
        std::string bytes;
        std::string written;      // with '/' escaped
        std::string writtenSlash; // with '/' as it is
        std::string read;
        bool rawReads; // the bytes as they are, between quotes, are a string
    } kinds[] = {
        {" ", " ", " ", " ", true},
        {"\"", "\\\"", "\\\"", "\"", false},
        {"\\", "\\\\", "\\\\", "\\", true},
        {"/", "\\/", "/", "/", true},
        {"\x01", "\\u0001", "\\u0001", "\x01", false},
        {"\n", "\\n", "\\n", "\n", false},
        {"\x1f", "\\u001f", "\\u001f", "\x1f", false},
        {"\x7f", "\x7f", "\x7f", "\x7f", true},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", true},
        {"\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC", true},
        {"\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD", false},
    };
    for (size_t length = 0; length <= 40; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            for (const auto& k : kinds) {
                const std::string before(at, 'a'), after(length - at, 'b');
                const std::string text = before + k.bytes + after;
                const std::string where = "length " + std::to_string(length) + ", at " + std::to_string(at) +
                                          ", bytes " + Value(k.read).dump();
                std::string out, outSlash;
                json::appendString(out, text);
                json::appendString(outSlash, text, false);
                ASSERT_EQ(out, "\"" + before + k.written + after + "\"") << where;
                ASSERT_EQ(outSlash, "\"" + before + k.writtenSlash + after + "\"") << where;

                json::Scanner written(out);
                std::string_view plain;
                bool escaped = false;
                ASSERT_TRUE(written.string(&plain, &escaped)) << where;
                EXPECT_TRUE(written.atEnd()) << where;
                EXPECT_EQ(escaped ? json::unescaped(plain) : std::string(plain), before + k.read + after)
                    << where;

                if (k.bytes == "\\") {
                    continue; // as it is, an escape of the byte after it
                }
                const std::string raw = "\"" + text + "\"";
                json::Scanner asItIs(raw);
                const bool read = asItIs.string(&plain, &escaped);
                if (k.bytes == "\"") {
                    ASSERT_TRUE(read) << where;
                    EXPECT_EQ(plain, before) << where;
                } else {
                    EXPECT_EQ(read, k.rawReads) << where;
                    EXPECT_EQ(read && asItIs.atEnd(), k.rawReads) << where;
                }
            }
        }
    }
}

TEST(StoreJson, MapKeysSortByteWise) {
    std::map<std::string, int32_t> m{{"812:100", 5}, {"1203:200", 6}};
    EXPECT_EQ(*json::encode(m), R"({"1203:200":6,"812:100":5})");
}
