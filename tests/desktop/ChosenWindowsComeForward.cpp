// A window the owner chooses in the menu panel, from the "Сервисы" menu or a link of the panel,
// comes forward with the keyboard and the panel closes: whether the window is new, already open in
// front, behind another program's window or minimised, at every opening. Keys typed then reach the
// window (a window with a search field, in that field; where the owner left them, once they did;
// the question it asks, while it asks one), and the pointer is free for the next click.

#include "Desktop.hpp"
#include "EveryWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/panel/model/ServicesMenu.hpp"
#include "tests/ui/TrayPanel.hpp"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace welmo::test_desktop::chosen_windows {

using test_tray_panel::shownMenuPanel;

// What the panel's actions open, as the application's own open them, over windows that touch nothing.
struct PanelOpens final : PanelActions {
    explicit PanelOpens(EveryWindow& every) : w(every) {}
    void openCleanup() override { w.maintenance->openCleanup(std::nullopt); }
    void openDiskUsage(const std::optional<std::string>& volume) override {
        w.maintenance->openDiskUsage(volume);
    }
    void openUninstall() override { w.uninstall->show(std::nullopt, std::nullopt, false); }
    void openUpdates() override { w.updates->show(); }
    void showGuide() override { w.guide->show(std::nullopt); }
    ServicesMenuTargets servicesMenu() const override {
        ServicesMenuTargets targets;
        targets.myMacs = [this] { w.myMacs->show(nullptr); };
        targets.remoteAccess = [this] { w.remote->show(); };
        // A new window each time, shown as the terminals show one.
        targets.newTerminal = [this] { w.terminal(false); };
        return targets;
    }
    EveryWindow& w;
};

// Where the window stands before the owner chooses it again.
enum class Before { fresh, inFront, behindAnotherProgram, minimised };

const char* nameOf(Before before) {
    switch (before) {
    case Before::fresh:
        return "not yet open";
    case Before::inFront:
        return "open in front";
    case Before::behindAnotherProgram:
        return "behind another program's window";
    case Before::minimised:
        return "minimised";
    }
    return "";
}

// A way the owner opens a window from the panel: an item of "Сервисы", or a link of the panel.
struct Choice {
    const char* name;
    // The item's object name in the menu, or empty for a link.
    const char* item;
    // The link's text (or its accessible name, for a symbol), for a link.
    const char* link;
    std::function<QWidget*(EveryWindow&)> window;
    // The field the owner types into first, for a window that has one.
    std::function<QWidget*(QWidget& window)> field = nullptr;
};

QAbstractButton* linkIn(QWidget& panel, const QString& text) {
    for (auto* button : panel.findChildren<QAbstractButton*>()) {
        if (button->isVisible() && (button->text() == text || button->accessibleName() == text)) {
            return button;
        }
    }
    return nullptr;
}

struct ChoosingInThePanel : BesideAnXterm {
    void SetUp() override {
        BesideAnXterm::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string why;
        if (!desktop.x->startTray(desktop.tmp, "top", why)) {
            GTEST_SKIP() << why;
        }
    }

    // Chooses it in a panel opened from the tray; the reason when the choice could not be made.
    std::string choose(test_tray_panel::TrayPanel& tray, const Choice& choice) {
        // Off the tray item, so that the click there comes with a move, as a hand makes it.
        desktop.moveTo(QPoint(5, 700));
        if (std::string why = tray.open(desktop); !why.empty()) {
            return why;
        }
        QWidget& panel = *tray.panel;
        if (choice.link) {
            QAbstractButton* link = linkIn(panel, QString::fromUtf8(choice.link));
            if (!link) {
                return std::string("the panel shows no \"") + choice.link + "\"";
            }
            desktop.click(link->mapToGlobal(link->rect().center()));
            return {};
        }
        auto* button = panel.findChild<QToolButton*>("servicesMenu");
        if (!button) {
            return "the panel has no \"Сервисы\"";
        }
        desktop.click(button->mapToGlobal(button->rect().center()));
        QPointer<QMenu> menu;
        if (!eventually([&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr && menu->isVisible();
            })) {
            return "\"Сервисы\" opened no menu";
        }
        QAction* item = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->objectName() == choice.item) {
                item = a;
            }
        }
        if (!item) {
            return std::string("\"Сервисы\" has no ") + choice.item;
        }
        desktop.click(menu->mapToGlobal(menu->actionGeometry(item).center()));
        return {};
    }

    // The owner turns to the other program, then chooses the window again in the panel; the reason
    // when the choice could not be made.
    std::string chooseAgain(test_tray_panel::TrayPanel& tray, const Choice& choice) {
        turnTo(xtermId);
        if (HasFatalFailure()) {
            return "the other program never took the keys";
        }
        if (std::string why = choose(tray, choice); !why.empty()) {
            return why;
        }
        if (!eventually(
                [&] { return shownMenuPanel() == nullptr && QApplication::activePopupWidget() == nullptr; },
                10)) {
            return "the panel stayed open";
        }
        return {};
    }

    // Every choice opened again and again, from every place its window can be in before: each time
    // the panel closes and the window is in front with the keys.
    void chooseEach(const std::vector<Choice>& choices) {
        EveryWindow every;
        PanelOpens actions(every);
        test_tray_panel::TrayPanel tray({}, &actions);
        for (const Choice& choice : choices) {
            openEveryWay(every, tray, choice);
        }
    }

    void openEveryWay(EveryWindow& every, test_tray_panel::TrayPanel& tray, const Choice& choice) {
        // Twice round the places a window already open can be in: the second to the seventh opening.
        const Before order[] = {Before::fresh,     Before::inFront, Before::behindAnotherProgram,
                                Before::minimised, Before::inFront, Before::behindAnotherProgram,
                                Before::minimised};
        for (size_t opening = 0; opening < std::size(order); ++opening) {
            const Before before = order[opening];
            SCOPED_TRACE(std::string(choice.name) + ", opening " + std::to_string(opening + 1) + ", " +
                         nameOf(before));
            QWidget* window = choice.window(every);
            if (before == Before::behindAnotherProgram) {
                desktop.xdotool({"windowactivate", "--sync", xterm});
                ASSERT_TRUE(eventually([&] {
                    return desktop.xdotool({"getwindowfocus"}).find(xterm) == 0 &&
                           above(desktop, xtermId, window->winId());
                })) << "the other program never came over the window";
            } else if (before == Before::minimised) {
                ASSERT_TRUE(minimise(desktop, *window)) << "the window manager never minimised it";
            } else if (before == Before::inFront) {
                ASSERT_TRUE(eventually([&] { return desktop.keyboardIn(*window); }));
            }

            ASSERT_EQ(choose(tray, choice), "");
            EXPECT_TRUE(eventually(
                [&] { return shownMenuPanel() == nullptr && QApplication::activePopupWidget() == nullptr; },
                10))
                << "the panel stayed open";
            window = choice.window(every);
            ASSERT_TRUE(window) << "no window opened";
            QWidget* field = choice.field ? choice.field(*window) : nullptr;
            ASSERT_TRUE(field || !choice.field) << "the window has no such field";
            expectForwardWithTheKeys(desktop, *window, {xtermId}, field);
        }
    }
};

TEST_F(ChoosingInThePanel, EveryServicesItemBringsItsWindowForwardAndClosesThePanel) {
    chooseEach({
        {"\"Новый терминал\"", "newTerminal", nullptr,
         [](EveryWindow& w) -> QWidget* {
             return w.terminals.empty() ? nullptr : w.terminals.back().data();
         }},
        {"\"Мои компьютеры…\"", "myMacs", nullptr, [](EveryWindow& w) { return w.myMacs->window(); }},
        {"\"Доступ с телефона и компьютера…\"", "remoteAccess", nullptr,
         [](EveryWindow& w) { return w.remote->window(); }},
        {"\"Освободить место…\"", "cleanup", nullptr,
         [](EveryWindow& w) { return static_cast<QWidget*>(w.maintenance->cleanupFrame()); }},
        {"\"Что занимает место…\"", "diskUsage", nullptr,
         [](EveryWindow& w) { return static_cast<QWidget*>(w.maintenance->diskFrame()); }},
        {"\"Удалить программу…\"", "uninstall", nullptr, [](EveryWindow& w) { return w.uninstall->window(); },
         [](QWidget& window) { return window.findChild<QLineEdit*>("search"); }},
        {"\"Обновления программ…\"", "updates", nullptr, [](EveryWindow& w) { return w.updates->window(); }},
        {"\"Инструкция\"", "guide", nullptr, [](EveryWindow& w) { return w.guide->window(); }},
    });
}

TEST_F(ChoosingInThePanel, EveryLinkOfThePanelBringsItsWindowForwardAndClosesThePanel) {
    chooseEach({
        {"the link \"Освободить место…\"", nullptr, "Освободить место…",
         [](EveryWindow& w) { return static_cast<QWidget*>(w.maintenance->cleanupFrame()); }},
        {"the link \"Что занимает место…\"", nullptr, "Что занимает место…",
         [](EveryWindow& w) { return static_cast<QWidget*>(w.maintenance->diskFrame()); }},
        {"the guide's button", nullptr, "Инструкция", [](EveryWindow& w) { return w.guide->window(); }},
    });
}

// Where the owner leaves the keys in an open window, they stay at the next choice of it: a Tab on
// from the uninstall window's search, or from the list of computers. Closed, it opens at its field.
TEST_F(ChoosingInThePanel, AWindowChosenAgainKeepsTheKeysWhereTheOwnerLeftThem) {
    EveryWindow every;
    PanelOpens actions(every);
    test_tray_panel::TrayPanel tray({}, &actions);
    const Choice choices[] = {
        {"\"Удалить программу…\"", "uninstall", nullptr, [](EveryWindow& w) { return w.uninstall->window(); },
         [](QWidget& window) { return window.findChild<QLineEdit*>("search"); }},
        {"\"Мои компьютеры…\"", "myMacs", nullptr, [](EveryWindow& w) { return w.myMacs->window(); },
         [](QWidget& window) { return visibleChild<QListWidget>(window, "sidebar"); }},
    };
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.name);
        ASSERT_EQ(choose(tray, choice), "");
        QWidget* window = nullptr;
        ASSERT_TRUE(eventually([&] {
            window = choice.window(every);
            return window != nullptr && desktop.keyboardIn(*window) && window->isActiveWindow();
        })) << "the window never came forward";
        ASSERT_EQ(QApplication::focusWidget(), choice.field(*window)) << "the first opening missed its field";
        desktop.xdotool({"key", "Tab"});
        QWidget* left = nullptr;
        ASSERT_TRUE(eventually([&] {
            left = QApplication::focusWidget();
            return left != nullptr && left != choice.field(*window) && left->window() == window;
        })) << "Tab moved the keys nowhere";
        for (int opening = 2; opening <= 3; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            ASSERT_EQ(chooseAgain(tray, choice), "");
            expectForwardWithTheKeys(desktop, *window, {xtermId}, left);
        }
        // Closed by the owner (the window manager's Alt+F4), it opens anew at its field.
        QPointer<QWidget> closing = window;
        desktop.xdotool({"key", "alt+F4"});
        ASSERT_TRUE(eventually([&] { return !closing || !closing->isVisible(); }))
            << "the window stayed open";
        ASSERT_EQ(chooseAgain(tray, choice), "");
        // The computers' window is made anew.
        ASSERT_TRUE(eventually([&] {
            window = choice.window(every);
            return window != nullptr && window->isVisible();
        }));
        expectForwardWithTheKeys(desktop, *window, {xtermId}, choice.field(*window));
    }
}

// A window chosen again while it asks a question (the uninstall window's removal question, the add
// sheet of the computers) brings the question forward with the keys: Escape answers it, and the
// window stays.
TEST_F(ChoosingInThePanel, AWindowChosenAgainWhileItAsksLeavesTheKeysInTheQuestion) {
    EveryWindow every;
    PanelOpens actions(every);
    test_tray_panel::TrayPanel tray({}, &actions);
    struct Asking {
        Choice choice;
        std::function<QPointer<QWidget>(ChoosingInThePanel&, EveryWindow&)> ask;
    };
    const Asking addSheet = {
        {"\"Мои компьютеры…\"", "myMacs", nullptr, [](EveryWindow& w) { return w.myMacs->window(); }},
        [](ChoosingInThePanel&, EveryWindow& w) -> QPointer<QWidget> {
            w.myMacs->view()->openAddSheet(std::string("welmo-question"));
            return QPointer<QWidget>(static_cast<QWidget*>(w.myMacs->view()->addSheet()));
        }};
    // The add sheet first, and last once more in the window the first case left open.
    const Asking cases[] = {
        addSheet,
        {{"\"Удалить программу…\"", "uninstall", nullptr,
          [](EveryWindow& w) { return w.uninstall->window(); }},
         [](ChoosingInThePanel& t, EveryWindow& w) -> QPointer<QWidget> {
             Uninstall::App program;
             program.name = "Sketcher";
             program.path = "/home/owner/Applications/Sketcher.AppImage";
             w.uninstall->model().preset({program}, program, {}, std::nullopt);
             w.uninstall->model().setDeleteNow(true);
             auto* remove = w.uninstall->view()->findChild<QPushButton*>("mainButton");
             if (remove == nullptr || !eventually([&] { return remove->isEnabled(); })) {
                 return nullptr;
             }
             t.desktop.click(remove->mapToGlobal(remove->rect().center()));
             eventually([&] { return w.uninstall->view()->confirmation() != nullptr; });
             return QPointer<QWidget>(static_cast<QWidget*>(w.uninstall->view()->confirmation()));
         }},
        addSheet,
    };
    for (const Asking& c : cases) {
        SCOPED_TRACE(c.choice.name);
        ASSERT_EQ(choose(tray, c.choice), "");
        QWidget* window = nullptr;
        ASSERT_TRUE(eventually([&] {
            window = c.choice.window(every);
            return window != nullptr && desktop.keyboardIn(*window);
        })) << "the window never came forward";
        QPointer<QWidget> question = c.ask(*this, every);
        ASSERT_TRUE(question) << "the window asked nothing";
        // Taken once the application has heard of it too, at a hand's pace.
        ASSERT_TRUE(eventually([&] {
            return question && question->isVisible() && desktop.keyboardIn(*question) &&
                   QGuiApplication::focusWindow() == question->windowHandle();
        })) << "the question never took the keys";
        for (int opening = 2; opening <= 3; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            ASSERT_EQ(chooseAgain(tray, c.choice), "");
            EXPECT_TRUE(eventually([&] { return question && desktop.keyboardIn(*question); }, 10))
                << "the keys are in " << desktop.xdotool({"getwindowfocus"});
            KeysReaching keys(question);
            desktop.xdotool({"type", "--delay", "20", "wq"});
            EXPECT_TRUE(eventually([&] { return keys.text.contains("wq"); }, 10))
                << "the keys went elsewhere: \"" << keys.text.toStdString() << "\"";
        }
        desktop.xdotool({"key", "Escape"});
        EXPECT_TRUE(eventually([&] { return !question || !question->isVisible(); })) << "the question stayed";
        EXPECT_TRUE(window->isVisible()) << "Escape closed the window instead";
    }
}

} // namespace welmo::test_desktop::chosen_windows
