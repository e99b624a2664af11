/*
 * Checks the Russian panel texts: the title and symbol of a quit suggestion by its source, the
 * load line and per-program figures (live figures when the program is still running), the state of
 * items by name, and the free-space, tint, growth and safe-to-delete lines of the low-disk panel.
 */
#include "Tovik_Welmo/requests/model/FloatingPanelTexts.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_requests;

namespace {

TEST(SuggestionTexts, OnlyTheExactSourceAiIsAnAIRequest) {
    EXPECT_EQ(suggestionTitle("ai"), "AI просит освободить ресурсы");
    EXPECT_EQ(suggestionSymbol("ai"), "sparkles");
    // The match is exact: capitals, trailing spaces, another source or an empty one all get the
    // overload texts.
    for (const char* other : {"AI", "welmo", "", "ai "}) {
        EXPECT_EQ(suggestionTitle(other), "Компьютер перегружен") << other;
        EXPECT_EQ(suggestionSymbol(other), "gauge.with.dots.needle.67percent") << other;
    }
}

TEST(SuggestionTexts, LoadLineAndLiveFigures) {
    auto s = machine(LoadLevel::overloaded);
    // 0.925 is shown as 93 %, and 14.2 GiB of the 16 GiB machine as "14,2 ГБ из 16,0 ГБ", with a
    // decimal comma.
    s.metrics.cpu.usage = 0.925;
    s.metrics.memory.usedBytes = uint64_t(kGiB) * 142 / 10;
    EXPECT_EQ(suggestionLoadLine(s),
              "Сейчас: Компьютер перегружен, процессор 93%, память 14,2 ГБ из 16,0 ГБ");

    QuitSuggestion::Item item{"Mail", "/Applications/Mail.app", std::nullopt, 5,
                              12.4,   uint64_t(kGiB) * 3 / 2};
    EXPECT_EQ(suggestionItemDetail(item, std::nullopt), "процессор 12% · 1,5 ГБ");
    AppGroup live;
    // The live group is matched by bundle path; 512 << 20 bytes is shown as "512 МБ".
    live.bundlePath = item.bundlePath;
    live.cpuPercent = 40;
    live.memoryBytes = 512ull << 20;
    s.apps = {live};
    EXPECT_EQ(suggestionItemDetail(item, s), "процессор 40% · 512 МБ");
    // A program that has quit meanwhile keeps the figures of the request.
    s.apps.clear();
    EXPECT_EQ(suggestionItemDetail(item, s), "процессор 12% · 1,5 ГБ");
}

TEST(SuggestionTexts, ItemsOfOneNameShareTheirState) {
    QuitSuggestion s;
    // The state goes by name, so both Helper bundles are kept together.
    s.items = {{"Helper", "/a/Helper.app"}, {"Helper", "/b/Helper.app"}, {"Mail", "/Applications/Mail.app"}};
    s.kept = {"Helper"};
    EXPECT_EQ(suggestionItemState(s, s.items[0]), ItemState::kept);
    EXPECT_EQ(suggestionItemState(s, s.items[1]), ItemState::kept);
    EXPECT_EQ(suggestionItemState(s, s.items[2]), ItemState::open);
    s.quit = {"Mail"};
    EXPECT_EQ(suggestionItemState(s, s.items[2]), ItemState::quit);
}

TEST(LowDiskTexts, LinesFollowTheModel) {
    LowDiskModel m;
    m.free = 9 * kGiB + kGiB * 6 / 10;
    m.total = 460 * kGiB;
    EXPECT_EQ(lowDiskFreeLine(m), "Свободно 9,6 ГБ из 460,0 ГБ");
    EXPECT_EQ(lowDiskTint(m.free), Tint::orange);
    // Just under 5 GiB free turns red, while 9.6 GiB is orange.
    EXPECT_EQ(lowDiskTint(5 * kGiB - 1), Tint::red);
    EXPECT_FALSE(lowDiskTakenLine(m));
    m.change = DiskHistory::FreeChange{2 * kGiB, welmo::Clock::now()};
    EXPECT_FALSE(lowDiskTakenLine(m)); // more free than a week ago
    m.change->bytes = -3 * kGiB;
    ASSERT_TRUE(lowDiskTakenLine(m));
    EXPECT_NE(lowDiskTakenLine(m)->find(" занято ещё 3,0 ГБ"), std::string::npos);
    // The taken bytes are the negated change, and INT64_MIN cannot be negated in int64_t, yet a
    // line still comes out.
    m.change->bytes = INT64_MIN;
    EXPECT_TRUE(lowDiskTakenLine(m)); // no overflow

    EXPECT_EQ(lowDiskRecentHeading(m), "Что заняло место за последнюю неделю");
    // Once a recent check time is set, the heading speaks of growth since that check instead of
    // the past week.
    m.recentSince = welmo::Clock::now();
    EXPECT_EQ(lowDiskRecentHeading(m), "Что выросло с прошлой проверки");
    EXPECT_FALSE(lowDiskSafeLine(m));
    m.safeBytes = 2 * kGiB;
    EXPECT_EQ(*lowDiskSafeLine(m), "Можно удалить без потерь: 2,0 ГБ (кэши, временные файлы, старые версии)");
}

} // namespace
