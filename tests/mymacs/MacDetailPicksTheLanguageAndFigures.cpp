// One computer's detail: the reasons and the result text in the window's language where the
// computer sent them in it, else as it sent them, whatever the locale says; and the figures of a
// program or task row.

#include "Tovik_Welmo/macs/model/MacDetailTexts.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(MacDetail, TheComputersWordsComeInTheWindowsLanguageWhereSentElseAsSent) {
    RemoteStatus withRu;
    withRu.reasons = {"CPU 95%"};
    withRu.reasonsRu = std::vector<std::string>{"Процессор 95%"};
    RemoteStatus emptyRu = withRu;
    emptyRu.reasonsRu = std::vector<std::string>{};
    RemoteStatus noRu = withRu;
    noRu.reasonsRu.reset();
    // Two and five English reasons without Russian ones: every one of them is shown.
    RemoteStatus twoEnglish;
    twoEnglish.reasons = {"CPU 95%", "memory 91%"};
    RemoteStatus fiveEnglish;
    fiveEnglish.reasons = {"CPU 95%", "memory 91%", "swap 4 GB", "disk 97% full", "42 °C"};
    struct Row {
        bool russian;
        const RemoteStatus* status;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {true, &withRu, {"Процессор 95%"}},
        {true, &emptyRu, {}},
        // The computer's own words: where it sent no Russian, its English ones.
        {true, &noRu, {"CPU 95%"}},
        {true, &twoEnglish, twoEnglish.reasons},
        {true, &fiveEnglish, fiveEnglish.reasons},
        {false, &withRu, {"CPU 95%"}},
        {false, &noRu, {"CPU 95%"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.russian << " " << row.status->reasonsRu.has_value());
        EXPECT_EQ(reasonsToShow(*row.status, row.russian), row.shown);
    }
    RemoteResult result{false, "refused: system process", std::string("отказано: системный процесс")};
    EXPECT_EQ(noticeText(result, true), "отказано: системный процесс");
    EXPECT_EQ(noticeText(result, false), "refused: system process");
    // Without a Russian text a Russian window shows the English one, not a bare "not done".
    result.messageRu.reset();
    for (bool ok : {false, true}) {
        result.ok = ok;
        EXPECT_EQ(noticeText(result, true), "refused: system process");
        EXPECT_EQ(noticeText(result, false), "refused: system process");
    }
    // A computer that gave no words at all: whether the request was done.
    result.message.clear();
    EXPECT_EQ(noticeText(result, true), "Запрос выполнен");
    result.ok = false;
    EXPECT_EQ(noticeText(result, true), "Запрос не выполнен");
}

// The interface is Russian in any locale, so this computer's detail, whose English reasons are for
// AI tools, shows the Russian ones.
TEST(MacDetail, TheLocaleLeavesTheWindowRussian) {
    RemoteStatus status;
    status.reasons = {"load average 32 on 8 cores: many processes waiting"};
    status.reasonsRu = std::vector<std::string>{"средняя загрузка 32 на 8 ядер: много процессов ждут"};
    RemoteResult result{true, "quit Firefox", std::string("Firefox закрыт")};
    for (const char* lang : {"C.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(lang);
        test_common::ScopedEnvironment environment;
        environment.unset("LANGUAGE");
        environment.unset("LC_ALL");
        environment.unset("LC_MESSAGES");
        environment.set("LANG", lang);
        EXPECT_EQ(reasonsToShow(status), *status.reasonsRu);
        EXPECT_EQ(noticeText(result), "Firefox закрыт");
    }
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
    EXPECT_EQ(reasonsToShow(status, false).size(), kDetailRows);
    EXPECT_EQ(reasonsToShow(status, true).size(), kDetailRows);
    status.reasons = {std::string(100000, 'r')};
    EXPECT_EQ(reasonsToShow(status, false), std::vector<std::string>{std::string(500, 'r') + "\u2026"});
    status.reasonsRu = std::vector<std::string>{std::string(100000, 'r')};
    EXPECT_EQ(reasonsToShow(status, true), std::vector<std::string>{std::string(500, 'r') + "\u2026"});
    EXPECT_EQ(noticeText(RemoteResult{false, std::string(100000, 'n'), std::nullopt}, false),
              std::string(500, 'n') + "\u2026");
    EXPECT_EQ(noticeText(RemoteResult{false, "n", std::string(100000, 'n')}, true),
              std::string(500, 'n') + "\u2026");
    status.apps.resize(3);
    status.aiTasks.clear();
    EXPECT_EQ(appsToShow(status).size(), 3u);
    EXPECT_TRUE(tasksToShow(status).empty());
}

TEST(MacDetail, RowFiguresDropTheFraction) {
    EXPECT_EQ(usageText(12.7, 830), "12% · 830 МБ");
    EXPECT_EQ(usageText(0.4, 0), "0% · 0 МБ");
    EXPECT_EQ(usageText(250, 12000), "250% · 12\u00a0000 МБ");
}

} // namespace
