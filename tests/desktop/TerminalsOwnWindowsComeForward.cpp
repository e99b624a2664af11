// The colour-schemes window and the terminal settings window, chosen again from a terminal window
// with the owner's keys or the window's menu, come forward with the keyboard in their usual field
// (the search, the profile list) wherever they stood: not yet open, behind the terminal window,
// behind another program's window, or minimised. A terminal window shown again (the hot key, a
// second choice of it) comes back from the dock too.

#include "Desktop.hpp"
#include "EveryWindow.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

struct NoFiles final : SchemeFileChooser {
    std::optional<std::string> openSchemeFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

// Where the window stands when the owner chooses it again from the terminal window.
enum class Before { fresh, behindTheTerminal, behindAnotherProgram, minimised };

const char* nameOf(Before before) {
    switch (before) {
    case Before::fresh:
        return "not yet open";
    case Before::behindTheTerminal:
        return "behind the terminal window";
    case Before::behindAnotherProgram:
        return "behind another program's window";
    case Before::minimised:
        return "minimised";
    }
    return "";
}

struct TerminalsOwnWindows : BesideAnXterm {
    EveryWindow every;
    NoFiles files;
    std::unique_ptr<TerminalSchemeWindow> schemes;
    QWidget* terminal = nullptr;

    void SetUp() override {
        BesideAnXterm::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        TerminalSchemeWindow::Services s;
        s.store = &every.signal;
        s.currentWindow = []() -> TerminalWindowSide* { return nullptr; };
        s.chooser = &files;
        s.settings = &every.settings;
        s.beep = [] {};
        schemes = std::make_unique<TerminalSchemeWindow>(s);
        // The terminal's menus and keys reach the windows as the application wires them.
        auto& hooks = TerminalMenuActions::shared().hooks();
        hooks.showSchemes = [this] { schemes->show(std::nullopt, std::nullopt); };
        hooks.showSettings = [this] { every.terminalSettings->show(); };
        terminal = every.terminal(false);
        ASSERT_TRUE(shownOnScreen(*terminal));
    }
    void TearDown() override {
        TerminalMenuActions::shared().hooks() = {};
        BesideAnXterm::TearDown();
    }

    // The terminal window in front with the keys, as the owner turns back to it.
    void turnToTheTerminal() {
        desktop.xdotool({"windowactivate", "--sync", std::to_string(terminal->winId())});
        ASSERT_TRUE(eventually([&] { return desktop.keyboardIn(*terminal); }))
            << "the terminal window never took the keyboard";
    }
};

struct Choice {
    const char* name;
    std::function<std::string(TerminalsOwnWindows&)> choose;
    std::function<QWidget*(TerminalsOwnWindows&)> window;
    // Where the owner types first in it.
    const char* field;
};

TEST_F(TerminalsOwnWindows, ComeForwardWithTheKeyboardFromWhereverTheyStood) {

    const Choice choices[] = {
        {"the colour schemes by Ctrl+Shift+Alt+K",
         [](TerminalsOwnWindows& t) {
             t.desktop.xdotool({"key", "ctrl+shift+alt+k"});
             return std::string();
         },
         [](TerminalsOwnWindows& t) { return t.schemes->window(); }, "schemeSearch"},
        {"the terminal settings from the menu",
         [](TerminalsOwnWindows& t) {
             return chooseInTheMenuBar(t.desktop, *t.terminal, QStringLiteral("Терминал"),
                                       QStringLiteral("Настройки терминала…"));
         },
         [](TerminalsOwnWindows& t) { return t.every.terminalSettings->window(); }, "profileList"},
    };
    // Twice round the places a window already open can be in.
    const Before order[] = {Before::fresh,     Before::behindTheTerminal, Before::behindAnotherProgram,
                            Before::minimised, Before::behindTheTerminal, Before::behindAnotherProgram,
                            Before::minimised};
    for (const Choice& choice : choices) {
        for (size_t opening = 0; opening < std::size(order); ++opening) {
            const Before before = order[opening];
            SCOPED_TRACE(std::string(choice.name) + ", opening " + std::to_string(opening + 1) + ", " +
                         nameOf(before));
            QWidget* window = choice.window(*this);
            if (before == Before::behindAnotherProgram) {
                desktop.xdotool({"windowactivate", "--sync", xterm});
                ASSERT_TRUE(eventually([&] { return above(desktop, xtermId, window->winId()); }))
                    << "the other program never came over the window";
            } else if (before == Before::minimised) {
                ASSERT_TRUE(minimise(desktop, *window)) << "the window manager never minimised it";
            }
            turnToTheTerminal();
            if (window != nullptr && before != Before::minimised) {
                ASSERT_TRUE(eventually([&] { return above(desktop, terminal->winId(), window->winId()); }))
                    << "the terminal window never came over it";
            }

            ASSERT_EQ(choice.choose(*this), "");
            ASSERT_TRUE(eventually([&] { return choice.window(*this) != nullptr; })) << "no window opened";
            window = choice.window(*this);
            // The field once the choice is carried out: the colour schemes are built anew for it.
            eventually([&] { return desktop.keyboardIn(*window); });
            QWidget* field = visibleChild<QWidget>(*window, choice.field);
            ASSERT_TRUE(field) << "the window shows no " << choice.field;
            expectForwardWithTheKeys(desktop, *window, {terminal->winId(), xtermId}, field);
        }
    }
}

TEST_F(TerminalsOwnWindows, ATerminalWindowShownAgainComesBackFromTheDock) {
    for (bool hotkey : {false, true}) {
        QWidget* frame = hotkey ? every.terminal(true) : terminal;
        ASSERT_TRUE(shownOnScreen(*frame));
        TerminalWindowController* page = static_cast<TerminalFrame*>(frame)->current();
        ASSERT_TRUE(page);
        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE(std::string(hotkey ? "the hot-key window" : "a terminal window") + ", opening " +
                         std::to_string(opening));
            ASSERT_TRUE(minimise(desktop, *frame)) << "the window manager never minimised it";
            desktop.xdotool({"windowactivate", "--sync", xterm});

            page->show(); // as the terminals show a window they already have
            expectForwardWithTheKeys(desktop, *frame, {xtermId});
        }
    }
}

} // namespace
