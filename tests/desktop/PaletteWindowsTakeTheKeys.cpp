// Every window the command palette opens takes what the owner types next in its usual field: the
// colour schemes' search, the profile list of the terminal settings, the list of computers, the
// pane of the hot-key window and of a new terminal window or tab, the paste-history menu. The
// palette is opened with Ctrl+Shift+P in a terminal window and typed into, each window chosen
// again from wherever it stood: not yet open, behind another program's window, minimised. A
// command runs once the window the palette opened over is key again, and acts on that window.

#include "TheTerminal.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

// Where the window stands when the owner chooses it again.
enum class Before { fresh, behindAnotherProgram, minimised, closed };

const char* nameOf(Before before) {
    switch (before) {
    case Before::fresh:
        return "not yet open";
    case Before::behindAnotherProgram:
        return "behind another program's window (a floating one: shown while that program has the keys)";
    case Before::minimised:
        return "minimised";
    case Before::closed:
        return "closed by the owner";
    }
    return "";
}

// A palette command that opens a window, the field its keys go to, and the places to choose it from.
struct PaletteWindow {
    const char* name;
    const char* query;
    // The title the palette offers first for the query.
    const char* title;
    // The window, once open (a page's frame, or the popup menu).
    std::function<QWidget*(TheTerminal&)> window;
    std::function<QWidget*(TheTerminal&, QWidget& window)> field;
    std::vector<Before> order;
    // Each choice opens another terminal window or tab.
    bool anew = false;
};

void PrintTo(const PaletteWindow& w, std::ostream* out) {
    *out << w.name;
}

// Twice round the places a window can be in once opened.
const std::vector<Before> kEveryPlace = {Before::fresh,  Before::behindAnotherProgram, Before::minimised,
                                         Before::closed, Before::behindAnotherProgram, Before::minimised,
                                         Before::closed};
// A window that each choice opens anew.
const std::vector<Before> kNewEachTime = {Before::fresh, Before::fresh};

// The newest terminal window's frame and pane.
QWidget* newestFrame(TheTerminal& t) {
    return t.terminals().size() > 1 ? frameOf(t.terminals().back()) : nullptr;
}
QWidget* newestPane(TheTerminal& t, QWidget&) {
    return paneOf(t.terminals().back());
}

struct ThePalettesWindows : TheTerminal, ::testing::WithParamInterface<PaletteWindow> {};

TEST_P(ThePalettesWindows, TakeTheKeysInTheirUsualFieldFromWhereverTheyStood) {
    const PaletteWindow& w = GetParam();
    for (size_t opening = 0; opening < w.order.size(); ++opening) {
        const Before before = w.order[opening];
        SCOPED_TRACE(std::string(w.name) + ", opening " + std::to_string(opening + 1) + ", " +
                     nameOf(before));
        QWidget* window = w.window(*this);
        if (before == Before::behindAnotherProgram) {
            turnTo(xtermId);
            if (window->windowFlags() & Qt::WindowStaysOnTopHint) {
                // The hot-key window floats over the other program, which has the keys.
                ASSERT_TRUE(window->isVisible());
            } else {
                ASSERT_TRUE(eventually([&] { return above(desktop, xtermId, window->winId()); }))
                    << "the other program never came over the window";
            }
        } else if (before == Before::minimised) {
            ASSERT_TRUE(minimise(desktop, *window)) << "the window manager never minimised it";
        } else if (before == Before::closed) {
            // With the window manager's Alt+F4, the window in front with the keys.
            turnTo(window->winId());
            QPointer<QWidget> closing = window;
            desktop.xdotool({"key", "alt+F4"});
            ASSERT_TRUE(eventually([&] { return !closing || !closing->isVisible(); }))
                << "the window stayed open";
        }
        const size_t windowsBefore = terminals().size();

        ASSERT_EQ(chooseInThePalette(QString::fromUtf8(w.query), QString::fromUtf8(w.title)), "");
        // Forward with the keys, or open as a menu: the choice has been carried out (a window open
        // before may rebuild its content for it).
        ASSERT_TRUE(eventually([&] {
            window = w.window(*this);
            return window != nullptr && window->isVisible() && w.field(*this, *window) != nullptr &&
                   (!w.anew || terminals().size() > windowsBefore) &&
                   (window->windowType() == Qt::Popup || desktop.keyboardIn(*window));
        })) << "no window came forward with the keys";
        QWidget* field = w.field(*this, *window);
        if (window->windowType() == Qt::Popup) {
            // A menu: its keys are its own while it is open.
            KeysReaching keys(window, field);
            desktop.xdotool({"type", "--delay", "20", "wq"});
            EXPECT_TRUE(eventually([&] { return keys.text.contains("wq"); }, 10))
                << "the keys went elsewhere: " << keys.text.toStdString();
            desktop.xdotool({"key", "Escape"});
            EXPECT_TRUE(eventually([&] { return QApplication::activePopupWidget() == nullptr; }));
            continue;
        }
        std::vector<unsigned long> others = {xtermId};
        if (window != terminal) {
            others.push_back(terminal->winId());
        }
        expectForwardWithTheKeys(desktop, *window, others, field);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachWindow, ThePalettesWindows,
    ::testing::Values(
        PaletteWindow{
            "the colour schemes", "все схемы", "Все схемы…",
            [](TheTerminal&) {
                auto* schemes = TerminalSchemeWindow::shared();
                return schemes != nullptr ? schemes->window() : nullptr;
            },
            [](TheTerminal&, QWidget& window) { return visibleChild<QLineEdit>(window, "schemeSearch"); },
            kEveryPlace},
        PaletteWindow{
            "the terminal settings", "настройки терминала", "Настройки терминала…",
            [](TheTerminal&) {
                auto* settings = TerminalSettingsWindow::shared();
                return settings != nullptr ? settings->window() : nullptr;
            },
            [](TheTerminal&, QWidget& window) { return visibleChild<QListWidget>(window, "profileList"); },
            kEveryPlace},
        PaletteWindow{
            "the computers", "мои компьютеры", "Мои компьютеры…",
            [](TheTerminal& t) { return t.every->myMacs->window(); },
            [](TheTerminal&, QWidget& window) { return visibleChild<QListWidget>(window, "sidebar"); },
            kEveryPlace},
        PaletteWindow{"the hot-key window", "окно по горячей", "Окно по горячей клавише",
                      [](TheTerminal& t) { return t.hotkeyWindow(); },
                      [](TheTerminal& t, QWidget&) { return paneOf(t.app->terminals()->hotkeyController()); },
                      kEveryPlace},
        PaletteWindow{"a new terminal window", "новое окно", "Новое окно", newestFrame, newestPane,
                      kNewEachTime, true},
        PaletteWindow{"a new window with a profile", "с профилем", "Новое окно с профилем «Обычный»",
                      newestFrame, newestPane, kNewEachTime, true},
        PaletteWindow{"a new tab", "новая вкладка", "Новая вкладка",
                      [](TheTerminal& t) { return t.terminals().size() > 1 ? t.terminal : nullptr; },
                      newestPane, kNewEachTime, true},
        PaletteWindow{"the paste history", "история вставок", "История вставок…",
                      [](TheTerminal&) { return QApplication::activePopupWidget(); },
                      [](TheTerminal&, QWidget& window) {
                          return window.objectName() == "pasteHistoryMenu" ? &window : nullptr;
                      },
                      kNewEachTime}),
    [](const ::testing::TestParamInfo<PaletteWindow>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// A session left running without a window opens in a new one, offered by the palette by its title.
TEST_F(TheTerminal, ADetachedSessionChosenInThePaletteOpensWithTheKeys) {
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        // A window whose session the owner detaches: it closes, its shell runs on.
        app->openNewTerminal();
        TerminalWindowSide* page = terminals().back();
        QWidget* window = frameOf(page);
        ASSERT_TRUE(window != nullptr && shownOnScreen(*window));
        ASSERT_TRUE(eventually([&] {
            auto panes = page->panes();
            return !panes.empty() && panes.front()->session.has_value();
        })) << "the window's session never started";
        const size_t windowsBefore = terminals().size();
        ASSERT_EQ(chooseInThePalette(QStringLiteral("отсоединить"),
                                     QStringLiteral("Отсоединить (сессии продолжат работать)"), window),
                  "");
        ASSERT_TRUE(eventually([&] { return terminals().size() == windowsBefore - 1; }))
            << "the window stayed";
        // The palette offers what the host listed when it last opened: opened once more, it asks
        // the host again.
        auto detached = [&]() -> std::optional<TermSessionInfo> {
            for (const auto& session : app->terminals()->sessions()) {
                if (session.clients == 0) {
                    return session;
                }
            }
            return std::nullopt;
        };
        TerminalCommandPalette& palette = TerminalCommandPalette::shared();
        ASSERT_TRUE(eventually([&] {
            turnTo(terminal->winId());
            desktop.xdotool({"key", "ctrl+shift+p"});
            eventually([&] { return palette.isVisible(); }, 10);
            desktop.xdotool({"key", "Escape"});
            eventually([&] { return !palette.isVisible(); }, 10);
            return detached().has_value();
        })) << "the host never listed the session as detached";
        const QString title = QString::fromStdString("Открыть сессию «" + detached()->title + "»");

        ASSERT_EQ(chooseInThePalette(QStringLiteral("открыть сессию"), title), "");
        ASSERT_TRUE(eventually([&] {
            return terminals().size() == windowsBefore && paneOf(terminals().back());
        })) << "no window opened";
        window = frameOf(terminals().back());
        ASSERT_TRUE(window != nullptr && shownOnScreen(*window));
        expectForwardWithTheKeys(desktop, *window, {xtermId, terminal->winId()}, paneOf(terminals().back()));
    }
}

// The command acts on the window the palette was opened over, once it is key again: a scheme
// chosen in the second window colours that window only; the hot-key window chosen in its own
// palette hides.
TEST_F(TheTerminal, ACommandActsOnTheWindowThePaletteOpenedOver) {
    app->openNewTerminal();
    ASSERT_EQ(terminals().size(), 2u);
    QWidget* second = frameOf(terminals().back());
    ASSERT_TRUE(second != nullptr && shownOnScreen(*second));
    // Each window shows a scheme of its own, which a chosen scheme replaces in the current window.
    for (TerminalWindowSide* window : terminals()) {
        for (TerminalPane* pane : window->panes()) {
            pane->schemeOverride = "Welmo Light";
        }
    }
    const char* const schemes[] = {"Dracula", "Solarized Dark"};
    for (const char* scheme : schemes) {
        SCOPED_TRACE(scheme);
        ASSERT_EQ(chooseInThePalette(QString::fromUtf8(scheme),
                                     QStringLiteral("Цветовая схема: ") + QString::fromUtf8(scheme), second),
                  "");
        auto colours = [&](TerminalWindowSide* window) {
            auto panes = window->panes();
            return !panes.empty() && panes.front()->schemeOverride == std::optional<std::string>(scheme);
        };
        EXPECT_TRUE(eventually([&] { return colours(terminals().back()); }, 10))
            << "the second window kept its colours";
        EXPECT_EQ(terminals().front()->panes().front()->schemeOverride,
                  std::optional<std::string>("Welmo Light"))
            << "the first window took the scheme";
    }

    turnTo(xtermId);
    desktop.xdotool({"key", "ctrl+grave"});
    ASSERT_TRUE(eventually([&] { return hotkeyWindow() != nullptr && hotkeyWindow()->isVisible(); }));
    QWidget* window = hotkeyWindow();
    QWidget* pane = paneOf(app->terminals()->hotkeyController());
    expectForwardWithTheKeys(desktop, *window, {xtermId}, pane);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("the hot-key window's own palette, round " + std::to_string(round));
        ASSERT_EQ(chooseInThePalette(QStringLiteral("окно по горячей"),
                                     QStringLiteral("Окно по горячей клавише"), window),
                  "");
        ASSERT_TRUE(eventually([&] { return !window->isVisible(); })) << "the hot-key window stayed";
        turnTo(xtermId);
        desktop.xdotool({"key", "ctrl+grave"});
        expectForwardWithTheKeys(desktop, *window, {xtermId}, pane);
    }
}

} // namespace
