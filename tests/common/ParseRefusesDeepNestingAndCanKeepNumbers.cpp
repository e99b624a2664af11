// The one parser of outside JSON: nesting beyond the limit is refused before any of it is built
// (a deep tree would overflow the stack of every recursive copy, comparison and writer), and on
// request numbers keep their text, so that another program's file is written back as it was.

#include "core/common/Json.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace welmo;

namespace {

std::string nested(size_t depth, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inside = "") {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inside.size());
    for (size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inside;
    for (size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

std::string repeated(const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

} // namespace

TEST(JsonParse, NestingBeyondTheLimitIsRefusedAsTooDeep) {
    const size_t most = json::kMostDepth;
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"lists at the limit", nested(most), true},
        {"lists one deeper", nested(most + 1), false},
        {"objects at the limit", nested(most, "{\"a\":", "}", "1"), true},
        {"objects one deeper", nested(most + 1, "{\"a\":", "}", "1"), false},
        {"lists and objects at the limit", nested(most / 2, "[{\"k\":", "}]", "0"), true},
        {"lists and objects one deeper", "[" + nested(most / 2, "[{\"k\":", "}]", "0") + "]", false},
        {"150,000 levels in a message", "{\"id\":1,\"params\":{\"x\":" + nested(150000) + "}}", false},
        {"a deep value after a wide list", "[" + repeated("1,", 100000) + nested(most) + "]", false},
    };
    for (const auto& c : cases) {
        auto parsed = json::parseChecked(c.text);
        EXPECT_EQ(parsed.value.has_value(), c.accepted) << c.name;
        EXPECT_EQ(parsed.tooDeep, !c.accepted) << c.name;
        EXPECT_EQ(json::parse(c.text).has_value(), c.accepted) << c.name;
    }
    // Broken text is refused for its syntax, not its depth.
    for (const char* broken : {"[[[", "{\"a\":}", "[1,]", "", "1 2"}) {
        auto parsed = json::parseChecked(broken);
        EXPECT_FALSE(parsed.value) << broken;
        EXPECT_FALSE(parsed.tooDeep) << broken;
    }
}

TEST(JsonParse, TreesAreBuiltAsTheLibraryBuildsThem) {
    const std::string text =
        R"({"b":[1,-2,3.5,"x",true,null,{"c":[]}],"a":{"d":{},"d":2},"e":18446744073709551615})";
    auto ours = json::parse(text);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, json::Value::parse(text));
    EXPECT_TRUE((*ours)["e"].is_number_unsigned());
    EXPECT_EQ((*ours)["a"]["d"], 2) << "the last of a repeated key wins";
    for (const char* scalar : {"7", "\"text\"", "null", "-0.25"}) {
        EXPECT_EQ(json::parse(scalar), json::Value::parse(scalar)) << scalar;
    }
}

TEST(JsonParse, NumbersKeepTheirTextOnlyWhenAsked) {
    struct Case {
        std::string text;
        bool keptAsText; // else an ordinary number that writes back the same
    };
    const std::vector<Case> cases = {
        {"123456789012345678901234567890", true},
        {"-98765432109876543210", true},
        {"18446744073709551616", true},
        {"18446744073709551615", false},
        {"-9223372036854775808", false},
        {"1.50", true},
        {"2e3", true},
        {"-0.0", true},
        {"0.1", false},
        {"0.30000000000000004", false},
        {"42", false},
    };
    for (const auto& c : cases) {
        const std::string text = "{\"n\":" + c.text + "}";
        auto kept = json::parse(text, {.keepNumberText = true});
        ASSERT_TRUE(kept) << c.text;
        const auto& n = (*kept)["n"];
        EXPECT_EQ(json::numberText(n).has_value(), c.keptAsText) << c.text;
        EXPECT_EQ(c.keptAsText, !n.is_number()) << c.text;
        EXPECT_EQ(json::write(*kept), text) << c.text;
        EXPECT_EQ(json::write(*kept, {.pretty = true}), "{\n  \"n\" : " + c.text + "\n}") << c.text;
        // Without the option every number is an ordinary one, rounded where it must be.
        auto plain = json::parse(text);
        ASSERT_TRUE(plain) << c.text;
        EXPECT_TRUE((*plain)["n"].is_number()) << c.text;
    }
    EXPECT_EQ(json::write(*json::parse("[123456789012345678901234567890]")), "[1.2345678901234568e+29]");
    // A binary value of any other kind still refuses to be written.
    EXPECT_THROW(json::write(json::Value::binary({1, 2, 3})), json::EncodeError);
}

TEST(JsonParse, StoreReadersRefuseDeepTexts) {
    using Lists = std::vector<std::vector<int64_t>>;
    using Counts = std::map<std::string, int64_t>;
    EXPECT_FALSE(json::decode<Lists>(nested(json::kMostDepth + 1)));
    EXPECT_TRUE(json::decode<Lists>("[[1],[2,3]]"));
    EXPECT_FALSE(json::decode<Counts>("{\"a\":" + nested(200000) + "}"));
}
