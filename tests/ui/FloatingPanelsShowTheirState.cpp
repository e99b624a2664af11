#include "Tovik_Welmo/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/ui/SuggestionView.hpp"
#include "tests/ui/QtApp.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace welmo;

namespace {

TEST(FloatingPanel, AToolWindowAboveOthersThatTakesNoFocus) {
    test_ui::app();
    FloatingPanel panel(new QLabel("x"));
    auto flags = panel.windowFlags();
    EXPECT_TRUE(flags & Qt::Tool);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    // 16 points left of the right edge, 12 below the top of the available area.
    EXPECT_EQ(floatingPanelPosition(QRect(0, 30, 1920, 1020), QSize(380, 200)), QPoint(1524, 42));
    EXPECT_EQ(floatingPanelPosition(QRect(1920, 0, 1280, 800), QSize(480, 220)), QPoint(2704, 12));
}

struct Rig {
    InlineExecutor queue;
    MonitorCore monitor{MonitorServices::inert(), queue, nullptr};
    std::vector<std::string> calls;
    SuggestionAnswers answers() {
        return {[this](const QuitSuggestion::Item& i) { calls.push_back("quit " + i.name); },
                [this](const QuitSuggestion::Item& i) { calls.push_back("keep " + i.name); },
                [this] { calls.push_back("not now"); }};
    }
};

std::string titleOf(QWidget& view) {
    auto* title = view.findChild<QLabel*>("suggestionTitle");
    return title ? title->text().toStdString() : "";
}

TEST(SuggestionView, TitleReasonLoadLineAndRowsFollowTheSuggestion) {
    test_ui::app();
    Rig rig;
    auto view_ = std::make_unique<SuggestionView>(rig.monitor, rig.answers());
    auto& view = *view_;
    EXPECT_FALSE(view.findChild<QLabel*>("suggestionTitle")); // nothing to show

    auto s = QuitSuggestion::make("AI", "",
                                  {{"Mail", "/Applications/Mail.app", std::nullopt, 0, 1, 1},
                                   {"Notes", "/Applications/Notes.app", std::nullopt, 0, 1, 1}});
    s.kept = {"Notes"};
    rig.monitor.setSuggestion(s);
    view.rebuild();
    EXPECT_EQ(titleOf(view), "Мак перегружен");
    EXPECT_FALSE(view.findChild<QWidget*>("suggestionReason"));
    EXPECT_FALSE(view.findChild<QWidget*>("suggestionLoad")); // no snapshot yet
    // One open row with its two buttons; the kept one shows its state.
    EXPECT_EQ(view.findChildren<QPushButton*>("quitButton").size(), 1);
    view.findChild<QPushButton*>("keepButton")->click();
    view.findChild<QPushButton*>("quitButton")->click();
    view.findChild<QPushButton*>("notNowButton")->click();
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"keep Mail", "quit Mail", "not now"}));

    s.source = "ai";
    s.reason = "сборка";
    rig.monitor.setSuggestion(s);
    view.rebuild();
    EXPECT_EQ(titleOf(view), "AI просит освободить ресурсы");
    EXPECT_TRUE(view.findChild<QWidget*>("suggestionReason"));
    // The replaced contents go with their styled buttons before the application does.
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
