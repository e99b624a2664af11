// One Mac's detail: the reasons and the result text in the user's first language when that Mac
// sent them in Russian, and the figures of a program or task row.

#include "Tovik_Welmo/macs/model/MacDetailTexts.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(MacDetail, OnlyTheFirstPreferredLanguageDecidesAndOnlyWhenRussianWasSent) {
    RemoteStatus withRu;
    withRu.reasons = {"CPU 95%"};
    withRu.reasonsRu = std::vector<std::string>{"Процессор 95%"};
    RemoteStatus emptyRu = withRu;
    emptyRu.reasonsRu = std::vector<std::string>{};
    RemoteStatus noRu = withRu;
    noRu.reasonsRu.reset();
    struct Row {
        std::vector<std::string> languages;
        const RemoteStatus* status;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {{"ru_RU"}, &withRu, {"Процессор 95%"}},
        {{"ru"}, &withRu, {"Процессор 95%"}},
        {{"en_US", "ru_RU"}, &withRu, {"CPU 95%"}},
        {{"uk", "ru"}, &withRu, {"CPU 95%"}},
        {{}, &withRu, {"CPU 95%"}},
        {{"ru_RU"}, &noRu, {"CPU 95%"}},
        {{"ru_RU"}, &emptyRu, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.languages.empty() ? "<none>" : row.languages.front());
        EXPECT_EQ(reasonsToShow(*row.status, row.languages), row.shown);
    }
    RemoteResult result{false, "refused: system process", std::string("отказано: системный процесс")};
    EXPECT_EQ(noticeText(result, {"ru_RU"}), "отказано: системный процесс");
    EXPECT_EQ(noticeText(result, {"en"}), "refused: system process");
    result.messageRu.reset();
    EXPECT_EQ(noticeText(result, {"ru_RU"}), "refused: system process");
}

// Another Mac decides how much it sends; the detail shows what its own builder would: the first
// twelve of each list, the records untouched for the buttons, and a reason or a result a sentence
// long.
TEST(MacDetail, ListsKeepToTheTwelveHeaviestWhateverAMacSends) {
    RemoteStatus status;
    for (int32_t i = 0; i < 40; ++i) {
        status.apps.push_back(
            RemoteApp{"App\n" + std::to_string(i), std::nullopt, "/opt", i, 1, 1, true, false});
        status.aiTasks.push_back(RemoteTask{i, "task", 1, 1});
        status.reasons.push_back("CPU " + std::to_string(i));
    }
    status.reasonsRu = status.reasons;
    auto apps = appsToShow(status);
    ASSERT_EQ(apps.size(), kDetailRows);
    EXPECT_EQ(apps.front().name, "App\n0");
    EXPECT_EQ(apps.back().pid, 11);
    EXPECT_EQ(tasksToShow(status).size(), kDetailRows);
    EXPECT_EQ(reasonsToShow(status, {"en"}).size(), kDetailRows);
    EXPECT_EQ(reasonsToShow(status, {"ru"}).size(), kDetailRows);
    status.reasons = {std::string(100000, 'r')};
    EXPECT_EQ(reasonsToShow(status, {"en"}), std::vector<std::string>{std::string(500, 'r') + "\u2026"});
    EXPECT_EQ(noticeText(RemoteResult{false, std::string(100000, 'n'), std::nullopt}, {"en"}),
              std::string(500, 'n') + "\u2026");
    status.apps.resize(3);
    status.aiTasks.clear();
    EXPECT_EQ(appsToShow(status).size(), 3u);
    EXPECT_TRUE(tasksToShow(status).empty());
}

TEST(MacDetail, RowFiguresDropTheFraction) {
    EXPECT_EQ(usageText(12.7, 830), "12% · 830 MB");
    EXPECT_EQ(usageText(0.4, 0), "0% · 0 MB");
    EXPECT_EQ(usageText(250, 12000), "250% · 12000 MB");
}

} // namespace
