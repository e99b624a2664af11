// The hot-key window answers the owner's press wherever it stands: minimised, or shown while another
// program has the keys, or hidden, the press brings it forward with the keys in its pane, the same
// window on the same session; in front with the keys, the press hides it. Chosen in another
// terminal window's "Вид" menu, a minimised hot-key window comes back the same way.

#include "TheTerminal.hpp"

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

// On a Latin keyboard, and on one with a Russian group too.
struct TheHotkeyWindow : TheTerminal, ::testing::WithParamInterface<const char*> {
    QWidget* window = nullptr;
    QWidget* pane = nullptr;

    void SetUp() override {
        layouts = GetParam();
        TheTerminal::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The first press opens it over the other program, which has the keys.
        turnTo(xtermId);
        press();
        ASSERT_TRUE(eventually([&] { return hotkeyWindow() != nullptr && hotkeyWindow()->isVisible(); }))
            << "the press opened no window";
        window = hotkeyWindow();
        pane = paneOf(app->terminals()->hotkeyController());
        expectForwardWithTheKeys(desktop, *window, {xtermId}, pane);
    }

    void press() { desktop.xdotool({"key", "ctrl+grave"}); }

    // Forward with the keys in its pane, still the same window.
    void expectShown() {
        ASSERT_EQ(hotkeyWindow(), window) << "another window answered";
        expectForwardWithTheKeys(desktop, *window, {xtermId}, pane);
    }
};

TEST_P(TheHotkeyWindow, ThePressBringsItForwardWhereverItStandsAndHidesItInFront) {
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            SCOPED_TRACE("minimised, another program with the keys");
            ASSERT_TRUE(minimise(desktop, *window)) << "the window manager never minimised it";
            turnTo(xtermId);
            press();
            expectShown();
        }
        {
            SCOPED_TRACE("shown, another program with the keys");
            turnTo(xtermId);
            press();
            expectShown();
        }
        {
            SCOPED_TRACE("in front with the keys");
            ASSERT_TRUE(eventually([&] { return desktop.keyboardIn(*window) && window->isActiveWindow(); }));
            press();
            EXPECT_TRUE(eventually([&] {
                return !window->isVisible() &&
                       desktop.property(*window, "WM_STATE").find("Normal") == std::string::npos;
            })) << "it stayed: "
                << desktop.property(*window, "WM_STATE");
        }
        {
            SCOPED_TRACE("hidden, another program with the keys");
            turnTo(xtermId);
            press();
            expectShown();
        }
    }
}

TEST_P(TheHotkeyWindow, ChosenInAnotherTerminalWindowsMenuItComesBackFromTheDock) {
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        ASSERT_TRUE(minimise(desktop, *window)) << "the window manager never minimised it";
        turnTo(terminal->winId());
        ASSERT_EQ(chooseInTheMenuBar(desktop, *terminal, QStringLiteral("Вид"),
                                     QStringLiteral("Окно по горячей клавише")),
                  "");
        ASSERT_EQ(hotkeyWindow(), window) << "another window answered";
        expectForwardWithTheKeys(desktop, *window, {xtermId, terminal->winId()}, pane);
    }
}

INSTANTIATE_TEST_SUITE_P(Keyboards, TheHotkeyWindow, ::testing::Values("us", "us,ru"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "us" ? "latin" : "latinAndRussian";
                         });

} // namespace
