// The command palette's ranking: the fuzzy score's worked examples, folding, the length penalty,
// the usage weight that halves weekly, the order of the list and the stored usage records.
#include "term/palette/CommandPalette.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::CommandPalette;
using namespace std::chrono_literals;

namespace {

const Date kNow = Date(std::chrono::seconds(kReferenceDate + 755000000));

Usage used(int64_t count, std::chrono::seconds ago) {
    return {count, kNow - ago};
}

} // namespace

TEST(PaletteRanking, TheScoreFavoursWordStartsAndRunsAndTakesTheFirstMatchGreedily) {
    struct Case {
        const char* query;
        const char* candidate;
        std::optional<int64_t> score;
    };
    const Case cases[] = {
        {"нов", "Новое окно", 20},
        {"ок", "Новое окно", 1},
        {"ок", "Закрыть окно", 14},
        {"", "Новое окно", 0},
        {"   ", "Новое окно", 0},
        {"", "", 0},
        {"а", "", std::nullopt},
        {"НОВ", "Новое окно", 20},
        {"н ов", "Новое окно", 20},
        {"новое окно!", "Новое окно", std::nullopt},
        {"ё", "Еда", 9},
        {"Ё", "Еда", 9},
        {"и", "Йод", 9},
        {"cafe", "Café", 9 + 6 + 6 + 6},
        {"x", "abcdefg", std::nullopt},
        // The length penalty counts whole eighths: 7 characters lose 0, 8 lose 1, 26 lose 3.
        {"a", "abcdefg", 9},
        {"a", "abcdefgh", 8},
        {"a", "abcdefghijklmnopqrstuvwxyz", 6},
        // A letter after a digit is inside a word; after a dash it starts one.
        {"b", "1b", 1},
        {"b", "-b", 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fuzzyScore(c.query, c.candidate), c.score) << c.query << " / " << c.candidate;
    }
}

TEST(PaletteRanking, UsageHalvesEverySevenDays) {
    EXPECT_DOUBLE_EQ(usageWeight(std::nullopt, kNow), 0.0);
    EXPECT_DOUBLE_EQ(usageWeight(used(1, 0s), kNow), 1.0);
    EXPECT_NEAR(usageWeight(used(1, 24h), kNow), 0.906, 0.001);
    EXPECT_DOUBLE_EQ(usageWeight(used(1, 7 * 24h), kNow), 0.5);
    EXPECT_DOUBLE_EQ(usageWeight(used(12, 0s), kNow), 12.0);
    EXPECT_DOUBLE_EQ(usageWeight(Usage{3, kNow + 24h}, kNow), 3.0) << "a future date counts as now";
    EXPECT_DOUBLE_EQ(usageWeight(used(0, 0s), kNow), 0.0);
}

TEST(PaletteRanking, WithoutAQueryUsageAloneOrdersTheList) {
    std::vector<Item> items = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}, {"d", "Delta"}};
    std::map<std::string, Usage> usage = {{"c", used(10, 0s)}, {"d", used(50, 0s)}};
    EXPECT_EQ(rank(items, "", usage, kNow), (std::vector<std::string>{"d", "c", "a", "b"}));
    // Spaces only are a query: every item matches with 0, and usage above 5 no longer separates.
    EXPECT_EQ(rank(items, " ", usage, kNow), (std::vector<std::string>{"c", "d", "a", "b"}));
}

TEST(PaletteRanking, WithAQueryUsageAddsAtMostTenPoints) {
    std::vector<Item> items = {{"close", "Закрыть окно"}, {"new", "Новое окно"}, {"five", "Новое окно"}};
    // "ок": 14 for "Закрыть окно", 1 for "Новое окно"; 12 uses today count as 5.
    std::map<std::string, Usage> usage = {{"new", used(12, 0s)}, {"five", used(5, 0s)}};
    EXPECT_EQ(rank(items, "ок", usage, kNow), (std::vector<std::string>{"close", "new", "five"}));
    usage["new"] = used(100, 0s);
    EXPECT_EQ(rank(items, "ок", usage, kNow), (std::vector<std::string>{"close", "new", "five"}));
    // Items that do not match are left out; an id that repeats comes once per matching item.
    std::vector<Item> twice = {{"s", "Dracula"}, {"s", "Dracula"}, {"x", "Other"}};
    EXPECT_EQ(rank(twice, "dra", {}, kNow), (std::vector<std::string>{"s", "s"}));
}

TEST(PaletteRanking, UsageRecordsRoundTripAndBadDataReadsAsNone) {
    std::map<std::string, Usage> usage = {
        {"newWindow", {3, Date(std::chrono::seconds(kReferenceDate + 755000000))}},
        {"scheme:Dracula", {1, Date(std::chrono::seconds(kReferenceDate))}}};
    auto decoded = decodeUsage(encodeUsage(usage));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, usage);
    auto stored = decodeUsage(R"({"a":{"count":3,"last":755000000.25,"other":1}})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("a").count, 3);
    EXPECT_EQ(stored->at("a").last,
              Date(std::chrono::milliseconds(int64_t(kReferenceDate + 755000000) * 1000 + 250)));
    const char* bad[] = {
        "",
        "[]",
        "not json",
        R"({"a":{"count":3}})",
        R"({"a":{"last":1}})",
        R"({"a":{"count":1.5,"last":1}})",
        R"({"a":{"count":"3","last":1}})",
        R"({"a":{"count":1,"last":1},"b":2})",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(decodeUsage(text)) << text;
    }
}

TEST(PaletteRanking, AStoredDateFarOutOfRangeReadsAsFarFutureOrPast) {
    auto stored = decodeUsage(R"({"future":{"count":2,"last":1e300},"past":{"count":2,"last":-1e300}})");
    ASSERT_TRUE(stored);
    // A use in the future counts as now; one centuries ago weighs nothing.
    EXPECT_EQ(usageWeight(stored->at("future"), kNow), 2.0);
    EXPECT_GT(stored->at("future").last, kNow);
    EXPECT_LT(stored->at("past").last, kNow);
    EXPECT_LT(usageWeight(stored->at("past"), kNow), 1e-100);
    EXPECT_EQ(decodeUsage(encodeUsage(*stored)), stored);
}
