// What the cleanup window draws from its model: sizes in gigabytes with one decimal (small ones in
// megabytes), the rows' texts and states, the result line and the footer.

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "tests/maintenance/MaintenanceFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_maintenance;

namespace {

// Sizes use a decimal comma. A tenth of a GiB is 107374182.4 bytes: one byte above that reads 0,1
// ГБ, and exactly GiB/10 reads 102 МБ. Megabytes are whole and round down, so MiB−1 bytes shows 0
// МБ. Negative sizes show as 0 МБ.
TEST(CleanupScreen, SizesReadInGigabytesWithOneDecimalAndSmallOnesInMegabytes) {
    const int64_t MiB = 1048576;
    const std::pair<int64_t, const char*> cases[] = {
        {1610612736, "1,5 ГБ"}, {1073741824, "1,0 ГБ"}, {5 * GiB, "5,0 ГБ"}, {GiB / 10 + 1, "0,1 ГБ"},
        {GiB / 10, "102 МБ"},   {100 * MiB, "100 МБ"},  {40 * MiB, "40 МБ"}, {30 * MiB + 5, "30 МБ"},
        {20 * MiB, "20 МБ"},    {MiB - 1, "0 МБ"},      {0, "0 МБ"},         {-5, "0 МБ"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(cleanupSize(bytes), text) << bytes;
    }
}

// Twelve paths are joined by newlines. A thirteenth path is replaced by a final ellipsis line. No
// paths gives an empty string.
TEST(CleanupScreen, ATooltipListsTwelvePathsAtMost) {
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back("/p" + std::to_string(i));
    }
    auto thirteen = twelve;
    thirteen.push_back("/p13");
    std::string joined;
    for (const auto& p : twelve) {
        joined += (joined.empty() ? "" : "\n") + p;
    }
    EXPECT_EQ(cleanupPathsTooltip(twelve), joined);
    // The first twelve paths are kept as they are, followed by a single extra line holding the
    // ellipsis.
    EXPECT_EQ(cleanupPathsTooltip(thirteen), joined + "\n…");
    EXPECT_EQ(cleanupPathsTooltip({}), "");
}

// A bare model with no controller or frame; its listings come back empty, and consent is fixed by
// the argument.
struct Rig {
    FakeScheduler queue;
    HeldWork held;
    CleanupServices services;
    std::unique_ptr<CleanupModel> model;
    // The consent is captured by value, so it cannot change for the life of the rig.
    Rig(bool consent = false) {
        services.userFoldersAllowed = [consent] { return consent; };
        services.now = [] { return welmo::Clock::now(); };
        services.background = held.runner();
        services.list = [](bool) { return std::vector<Cleanup::Item>{}; };
        model = std::make_unique<CleanupModel>(services, queue);
    }
};

TEST(CleanupScreen, RowsShowTheirSizeTextsAndWhetherTheyCanBeTicked) {
    Rig rig;
    // Rows are set directly with preset, so no held measurement is needed before reading the
    // screen.
    rig.model->preset({item("a", 1610612736), item("b", std::nullopt), item("c", GiB, false, "busy")},
                      std::nullopt);
    for (bool russian : {true, false}) {
        auto s = cleanupScreen(*rig.model, russian);
        ASSERT_EQ(s.rows.size(), 3u);
        // The language flag picks each item's title, the "after" text and the skip reason. The
        // size, the skip prefix and the selected line come out the same in both languages.
        EXPECT_EQ(s.rows[0].title, russian ? "Т a" : "T a");
        EXPECT_EQ(s.rows[0].size, "1,5 ГБ");
        EXPECT_TRUE(s.rows[0].checked);
        EXPECT_EQ(s.rows[1].size, "?");
        EXPECT_EQ(s.rows[0].after, russian ? "после" : "after");
        EXPECT_FALSE(s.rows[0].skipped);
        ASSERT_TRUE(s.rows[2].skipped);
        EXPECT_EQ(*s.rows[2].skipped, std::string("Пропущено: ") + (russian ? "занято" : "busy"));
        EXPECT_FALSE(s.rows[2].enabled);
        // The skipped row's tooltip is its path list, in the same form the fixture gives it.
        EXPECT_EQ(s.rows[2].tooltip, "~/c");
        // The unmeasured item adds nothing to the total.
        EXPECT_EQ(s.selectedLine, "Выбрано: 1,5 ГБ");
    }
    // A skip reason only in English still disables the row; no third line in Russian.
    auto english = item("d", GiB, true, "busy");
    // The item now has only an English skip reason. The row is still disabled, but a Russian
    // screen shows no skip line for it.
    english.skippedRu.reset();
    rig.model->preset({english}, std::nullopt);
    auto s = cleanupScreen(*rig.model, true);
    EXPECT_FALSE(s.rows[0].enabled);
    EXPECT_FALSE(s.rows[0].skipped);
}

TEST(CleanupScreen, TheListShowsMeasuringNothingOrRows) {
    Rig rig;
    // The measurement is held, so the screen shows the measuring note, and both the clean and
    // consent buttons are off until it ends.
    rig.model->measure();
    auto s = cleanupScreen(*rig.model, true);
    EXPECT_EQ(s.list, CleanupScreen::List::measuring);
    EXPECT_EQ(s.listNote, "Считаю размеры…");
    EXPECT_FALSE(s.cleanEnabled);
    EXPECT_FALSE(s.consentEnabled);
    // An empty listing gives the empty-list note and a selected total of 0 МБ.
    rig.held.runAll();
    rig.queue.runReady();
    s = cleanupScreen(*rig.model, true);
    EXPECT_EQ(s.list, CleanupScreen::List::empty);
    EXPECT_EQ(s.listNote, "Чистить нечего.");
    EXPECT_EQ(s.selectedLine, "Выбрано: 0 МБ");
    EXPECT_FALSE(s.cleanEnabled);
    // Old rows stay while a new measurement runs.
    rig.model->preset({item("a", GiB)}, std::nullopt);
    // The preset rows stay on screen during this measurement; only the clean button is turned off.
    rig.model->measure();
    s = cleanupScreen(*rig.model, true);
    EXPECT_EQ(s.list, CleanupScreen::List::rows);
    EXPECT_FALSE(s.cleanEnabled);
}

TEST(CleanupScreen, TheRequestHeaderShowsTheReasonOnlyWhenThereIsOne) {
    Rig rig;
    CleanupSuggestion r;
    r.id = "R";
    // A request with no reason still shows the title line, but no reason line.
    rig.model->preset({}, r);
    auto s = cleanupScreen(*rig.model, true);
    EXPECT_EQ(s.requestTitle, "AI просит освободить место");
    EXPECT_FALSE(s.requestReason);
    r.reason = "the build needs 5 GB";
    rig.model->preset({}, r);
    EXPECT_EQ(cleanupScreen(*rig.model, true).requestReason, "the build needs 5 GB");
    // With no request at all, there is no title either.
    rig.model->preset({}, std::nullopt);
    EXPECT_FALSE(cleanupScreen(*rig.model, true).requestTitle);
}

TEST(CleanupScreen, TheResultLineCountsErrorsAndNeverShowsANegativeSize) {
    struct Case {
        int64_t freed;
        std::vector<std::string> errors;
        const char* line;
        const char* tooltip;
    };
    // The middle case freed a negative amount, which shows as 0 МБ. The last case shows the error
    // count on the line and puts the errors, one per line, in the tooltip.
    const Case cases[] = {
        {2 * GiB, {}, "Освобождено 2,0 ГБ", ""},
        {-5, {}, "Освобождено 0 МБ", ""},
        {GiB,
         {"/a: busy", "/b: gone", "/c: denied"},
         "Освобождено 1,0 ГБ · ошибок: 3",
         "/a: busy\n/b: gone\n/c: denied"},
    };
    for (const auto& c : cases) {
        FakeScheduler queue;
        HeldWork held;
        CleanupServices s;
        s.background = held.runner();
        s.list = [](bool) { return std::vector<Cleanup::Item>{item("a", GiB)}; };
        // The run returns the case's freed bytes and errors; the model turns them into the result
        // line.
        s.run = [&](const std::vector<std::string>&, const std::string&) {
            Cleanup::Result r;
            r.freedBytes = c.freed;
            r.errors = c.errors;
            return r;
        };
        s.now = [] { return welmo::Clock::now(); };
        CleanupModel model(s, queue);
        model.prepare(std::nullopt);
        held.runAll();
        queue.runReady();
        model.clean();
        // During the run the screen shows a spinner, turns off the clean button and turns off
        // every row.
        auto running = cleanupScreen(model, true);
        EXPECT_TRUE(running.spinner);
        EXPECT_FALSE(running.cleanEnabled);
        EXPECT_FALSE(running.rows.at(0).enabled);
        // Runs only the cleanup; any measurement it queued stays held, and the result line is read
        // before it.
        held.runOne();
        queue.runReady();
        auto screen = cleanupScreen(model, true);
        EXPECT_EQ(screen.resultLine, c.line);
        EXPECT_EQ(screen.resultTooltip, c.tooltip);
        EXPECT_FALSE(screen.spinner);
    }
}

TEST(CleanupScreen, TheConsentPartGoesOnceGiven) {
    Rig without(false);
    EXPECT_TRUE(cleanupScreen(*without.model, true).consentShown);
    EXPECT_TRUE(cleanupScreen(*without.model, true).consentEnabled);
    // Giving consent hides the consent part for the rest of the model's life, even though the
    // rig's consent service still reports false.
    without.model->allowUserFolders();
    EXPECT_FALSE(cleanupScreen(*without.model, true).consentShown);
    Rig with(true);
    EXPECT_FALSE(cleanupScreen(*with.model, true).consentShown);
}

} // namespace
