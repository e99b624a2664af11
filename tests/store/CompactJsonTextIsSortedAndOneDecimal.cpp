/*
 * Pins down the compact JSON writer's exact text. Numbers are cut to one decimal as printf's
 * "%.1f" would round them, with a trailing ".0" dropped. Byte counts are converted in binary
 * units, and integer conversions saturate instead of failing. Objects are written with sorted
 * keys. Each test builds a Compact::Value or a number, turns it into text with jsonText and
 * compares the whole string. The pretty form is parsed back and must give the same compact text.
 */
#include "core/compact/CompactJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Compact::Value;

TEST(CompactJson, OneDecimalIsWrittenAsAnExactDecimal) {
    struct Case {
        double value;
        const char* text;
    };
    // As printf's "%.1f" rounds the binary value: 1.25 is an exact tie and goes to even.
    const Case cases[] = {
        {12.34, "12.3"}, {16.0, "16"},  {0.05, "0.1"},   {-0.04, "0"},
        {99.95, "100"},  {1.25, "1.2"}, {-2.35, "-2.4"}, {1e6 + 0.06, "1000000.1"},
        {0.0, "0"},      {55.55, "55.5"},
    };
    // Worked cases: 0.05 is stored a little above 0.05 and goes up to 0.1, while 55.55 is stored a
    // little below and goes down to 55.5. 99.95 rounds to 100.0 and loses its ".0", and -0.04
    // gives "0" with no minus sign.
    for (const auto& c : cases) {
        EXPECT_EQ(Compact::jsonText(Compact::oneDecimal(c.value)), c.text) << c.value;
    }
    // Neither NaN nor infinity has a JSON number, so both are written as null.
    EXPECT_EQ(Compact::jsonText(Compact::oneDecimal(std::nan(""))), "null");
    EXPECT_EQ(Compact::jsonText(Compact::oneDecimal(INFINITY)), "null");
}

TEST(CompactJson, SizesUseBinaryUnits) {
    EXPECT_EQ(Compact::jsonText(Compact::gb(17179869184)), "16"); // 16 GiB
    // 32212254719 bytes is 29.999999999 GiB, which one decimal writes as 30.
    EXPECT_EQ(Compact::jsonText(Compact::gb(32212254719)), "30"); // one byte under 30 GiB
    EXPECT_EQ(Compact::jsonText(Compact::gb(48533130035)), "45.2");
    EXPECT_EQ(Compact::jsonText(Compact::gb(-1610612736)), "-1.5"); // a shrinking free space
    EXPECT_EQ(Compact::jsonText(Compact::mb(1572864)), "1.5");
    EXPECT_EQ(Compact::wholeMB(1572863), 1);
    // wholeMB truncates: 2097151 bytes is 1.999999 MiB and still gives 1.
    EXPECT_EQ(Compact::wholeMB(2097151), 1);
}

TEST(CompactJson, IntegerConversionsNeverFail) {
    EXPECT_EQ(Compact::truncated(12.9), 12);
    EXPECT_EQ(Compact::truncated(-12.9), -12);
    EXPECT_EQ(Compact::truncated(std::nan("")), 0);
    // The infinities saturate to the int64 limits, and NaN gives 0.
    EXPECT_EQ(Compact::truncated(INFINITY), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Compact::truncated(-INFINITY), std::numeric_limits<int64_t>::min());
    // rounded takes halves away from zero, so 12.5 gives 13 and -12.5 gives -13.
    EXPECT_EQ(Compact::rounded(12.5), 13);
    EXPECT_EQ(Compact::rounded(-12.5), -13);
    EXPECT_EQ(Compact::rounded(866.7), 867);
}

TEST(CompactJson, KeysSortedArraysKeptSlashesPlain) {
    Value m = Value::object();
    m["zeta"] = Value::array({"b/c", "a"});
    m["alpha"] = Value::object({{"y", 1}, {"x", nullptr}});
    m["path"] = "/Applications/Notes.app";
    m["quote"] = "say \"hi\"\n\\";
    m["empty"] = Value::array();
    // The byte 0xFF isn't valid UTF-8 and is written as the replacement character. Keys come out
    // sorted, arrays keep their order, and slashes stay unescaped.
    m["bad"] = std::string("\xff ok");
    EXPECT_EQ(Compact::jsonText(m),
              R"({"alpha":{"x":null,"y":1},"bad":"� ok","empty":[],"path":"/Applications/Notes.app",)"
              R"("quote":"say \"hi\"\n\\","zeta":["b/c","a"]})");
}

TEST(CompactJson, PrettyFormReadsBackTheSame) {
    Value m = Value::object();
    m["level"] = "ok";
    // 2.25 is an exact tie and goes to the even 2.2.
    m["list"] = Value::array({1, Compact::oneDecimal(2.25)});
    m["map"] = Value::object();
    std::string pretty = Compact::jsonText(m, true);
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    auto back = welmo::json::parse(pretty);
    ASSERT_TRUE(back);
    EXPECT_EQ(Compact::jsonText(*back), Compact::jsonText(m));
    EXPECT_EQ(Compact::jsonText(m), R"({"level":"ok","list":[1,2.2],"map":{}})");
}

TEST(CompactJson, UnwritableValueGivesEmptyObject) {
    Value m = Value::object();
    // A binary value has no JSON text, and with it in the object the whole result is {}.
    m["blob"] = Value::binary({1, 2, 3});
    EXPECT_EQ(Compact::jsonText(m), "{}");
}
