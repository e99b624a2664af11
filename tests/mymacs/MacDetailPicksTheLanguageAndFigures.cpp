// One Mac's detail: the reasons and the result text in the user's first language when that Mac
// sent them in Russian, and the figures of a program or task row.

#include "Tovik_Welmo/model/MacDetailTexts.hpp"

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

TEST(MacDetail, RowFiguresDropTheFraction) {
    EXPECT_EQ(usageText(12.7, 830), "12% · 830 MB");
    EXPECT_EQ(usageText(0.4, 0), "0% · 0 MB");
    EXPECT_EQ(usageText(250, 12000), "250% · 12000 MB");
}

} // namespace
