#include "core/compact/CompactJson.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

using Compact::Value;

TEST(CompactJson, OneDecimalIsWrittenAsAnExactDecimal) {
    struct Case {
        double value;
        const char* text;
    };
    // As printf's "%.1f" rounds the binary value: 1.25 is an exact tie and goes to even.
    const Case cases[] = {
        {12.34, "12.3"}, {16.0, "16"},    {0.05, "0.1"},   {-0.04, "0"},
        {99.95, "100"},  {1.25, "1.2"},   {-2.35, "-2.4"}, {1e6 + 0.06, "1000000.1"},
        {0.0, "0"},      {55.55, "55.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Compact::jsonText(Compact::oneDecimal(c.value)), c.text) << c.value;
    }
    EXPECT_EQ(Compact::jsonText(Compact::oneDecimal(std::nan(""))), "null");
    EXPECT_EQ(Compact::jsonText(Compact::oneDecimal(INFINITY)), "null");
}

TEST(CompactJson, SizesUseBinaryUnits) {
    EXPECT_EQ(Compact::jsonText(Compact::gb(17179869184)), "16"); // 16 GiB
    EXPECT_EQ(Compact::jsonText(Compact::gb(32212254719)), "30"); // one byte under 30 GiB
    EXPECT_EQ(Compact::jsonText(Compact::gb(48533130035)), "45.2");
    EXPECT_EQ(Compact::jsonText(Compact::gb(-1610612736)), "-1.5"); // a shrinking free space
    EXPECT_EQ(Compact::jsonText(Compact::mb(1572864)), "1.5");
    EXPECT_EQ(Compact::wholeMB(1572863), 1);
    EXPECT_EQ(Compact::wholeMB(2097151), 1);
}

TEST(CompactJson, IntegerConversionsNeverFail) {
    EXPECT_EQ(Compact::truncated(12.9), 12);
    EXPECT_EQ(Compact::truncated(-12.9), -12);
    EXPECT_EQ(Compact::truncated(std::nan("")), 0);
    EXPECT_EQ(Compact::truncated(INFINITY), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Compact::truncated(-INFINITY), std::numeric_limits<int64_t>::min());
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
    m["bad"] = std::string("\xff ok");
    EXPECT_EQ(Compact::jsonText(m),
              R"({"alpha":{"x":null,"y":1},"bad":"� ok","empty":[],"path":"/Applications/Notes.app",)"
              R"("quote":"say \"hi\"\n\\","zeta":["b/c","a"]})");
}

TEST(CompactJson, PrettyFormReadsBackTheSame) {
    Value m = Value::object();
    m["level"] = "ok";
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
    m["blob"] = Value::binary({1, 2, 3});
    EXPECT_EQ(Compact::jsonText(m), "{}");
}

// Texts from the status file reach a terminal; none of their control characters may.
TEST(CompactJson, ControlCharactersAreEscapedInJsonAndReplacedForTheTerminal) {
    struct Case {
        std::string text;
        const char* json;     // the string as jsonText writes it
        const char* terminal; // as terminalText gives it
    };
    const Case cases[] = {
        {"\x1b[2Jnominal", R"("\u001b[2Jnominal")", "\xEF\xBF\xBD[2Jnominal"},
        {"a\x07z", R"("a\u0007z")", "a\xEF\xBF\xBDz"},
        {std::string("a\0z", 3), R"("a\u0000z")", "a\xEF\xBF\xBDz"},
        {"tab\there\nline", R"("tab\there\nline")", "tab\xEF\xBF\xBDhere\xEF\xBF\xBDline"},
        {"del\x7f", R"("del\u007f")", "del\xEF\xBF\xBD"},
        {"csi\xC2\x9B[31m", R"("csi\u009b[31m")", "csi\xEF\xBF\xBD[31m"},
        {"osc\xC2\x9Dx;y\xC2\x9C", R"("osc\u009dx;y\u009c")", "osc\xEF\xBF\xBDx;y\xEF\xBF\xBD"},
        {"nel\xC2\x85", R"("nel\u0085")", "nel\xEF\xBF\xBD"},
        // a lone C1 byte is no UTF-8 at all
        {"raw\x9B[31m", "\"raw\xEF\xBF\xBD[31m\"", "raw\xEF\xBF\xBD[31m"},
        // printable text outside ASCII stays, the degree sign just above C1 included
        {"61 \xC2\xB0, \xC2\xA0.", "\"61 \xC2\xB0, \xC2\xA0.\"", "61 \xC2\xB0, \xC2\xA0."},
        {"Процессор", "\"Процессор\"", "Процессор"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Compact::jsonText(Value(c.text)), c.json) << c.text;
        EXPECT_EQ(Compact::jsonText(Value::object({{c.text, 1}}), true),
                  "{\n  " + std::string(c.json) + " : 1\n}")
            << c.text;
        EXPECT_EQ(Compact::terminalText(c.text), c.terminal) << c.text;
        // The escapes read back to the text itself wherever it was valid UTF-8.
        if (c.text.find("raw") != 0) {
            EXPECT_EQ(welmo::json::parse(Compact::jsonText(Value(c.text)))->get<std::string>(), c.text);
        }
    }
}
