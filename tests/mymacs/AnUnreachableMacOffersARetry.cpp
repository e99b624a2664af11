// A watched computer that could not be reached or refused: its page says so and offers to try
// again, where it would otherwise show an endless progress bar.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/macs/ui/MacViews.hpp"
#include "tests/mymacs/WindowApp.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace welmo;

TEST(MacDetailPage, AnUnreachableMacSaysSoAndOffersARetry) {
    testing_mymacs::windowApp();
    const Theme theme = Theme::of(QPalette());
    int retries = 0;
    MacDetailActions actions;
    actions.retry = [&retries] { ++retries; };
    std::unique_ptr<QWidget> page(macDetailView(std::nullopt, "нет связи", actions, std::nullopt, theme));
    EXPECT_EQ(page->objectName(), "unreachable");
    EXPECT_FALSE(page->findChild<QProgressBar*>());
    auto* line = page->findChild<QLabel*>("unreachableLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().toStdString(), "нет связи");
    auto* retry = page->findChild<QPushButton*>("retry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text().toStdString(), "Повторить");
    retry->click();
    EXPECT_EQ(retries, 1);

    // Still on its way: the waiting page, with nothing to press.
    std::unique_ptr<QWidget> waiting(macDetailView(std::nullopt, "ищу…", {}, std::nullopt, theme));
    EXPECT_EQ(waiting->objectName(), "waiting");
    EXPECT_TRUE(waiting->findChild<QProgressBar*>());
    EXPECT_FALSE(waiting->findChild<QPushButton*>("retry"));
}
