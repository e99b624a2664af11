// The cleanup, uninstall and updates windows float over the application's own windows, and only
// over them: another program's window that the owner opens, turns to and types into comes over them
// as over any window, under a window manager that keeps windows in layers as the desktop asks; and
// they stay under it however the owner opens and closes the menu panel from the tray meanwhile.

#include "Desktop.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/desktop/StillMaintenance.hpp"
#include "tests/desktop/StillUninstall.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/maintenance2/StillUpdater.hpp"
#include "tests/ui/TrayPanel.hpp"

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

struct Floating {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    testing_fan::FakeScheduler queue;
    InlineExecutor inline_;
    std::shared_ptr<MaintenanceWindowsView> maintenance;
    UninstallWindow uninstall{stillUninstall(), settings, inline_};
    SelfUpdater updater{test_maintenance::stillUpdater(), settings, inline_};
    std::unique_ptr<UpdatesWindow> updates;

    Floating() {
        maintenance = std::make_shared<MaintenanceWindowsView>(queue, stillCleanup(), DiskUsageServices{},
                                                               [](const std::optional<std::string>&) {});
        UpdatesServices check;
        check.background = [](std::function<void()>) {};
        updates = std::make_unique<UpdatesWindow>(updater, check, inline_);
    }

    struct Opener {
        const char* name;
        std::function<QWidget*()> open;
    };
    std::vector<Opener> openers() {
        return {{"cleanup",
                 [this] {
                     maintenance->openCleanup(std::nullopt);
                     return static_cast<QWidget*>(maintenance->cleanupFrame());
                 }},
                {"uninstall",
                 [this] {
                     uninstall.show(std::nullopt, std::nullopt, false);
                     return uninstall.window();
                 }},
                {"updates", [this] {
                     updates->show();
                     return updates->window();
                 }}};
    }
};

TEST_F(BesideAnotherProgram, FloatingWindowsStayOverTheApplicationsOwnWindowsAndNoOthers) {
    Floating floating;
    for (auto& opener : floating.openers()) {
        SCOPED_TRACE(opener.name);
        QWidget* window = opener.open();
        ASSERT_TRUE(window);
        ASSERT_TRUE(shownOnScreen(*window));
        ASSERT_TRUE(eventually([&] { return desktop.keyboardIn(*window); })) << "it never took the keyboard";
        const unsigned long id = window->winId();

        // Another window of the application, over the same part of the screen, turned to.
        QWidget own;
        own.setWindowTitle("own");
        own.setGeometry(window->geometry());
        own.show();
        ASSERT_TRUE(shownOnScreen(own));
        own.activateWindow();
        ASSERT_TRUE(eventually([&] { return desktop.keyboardIn(own); }));
        EXPECT_TRUE(eventually([&] { return above(desktop, id, own.winId()); }))
            << "an own window came over it: " << desktop.run(kXprop, {"-root", "_NET_CLIENT_LIST_STACKING"});

        // Another program, opened after it, turned to and typed into.
        test_app::Background other({kXterm, "-geometry", "80x24+0+0"}, desktop.x->env(),
                                   desktop.tmp / (std::string("xterm-") + opener.name));
        const std::string xterm = xtermWindow(desktop);
        ASSERT_FALSE(xterm.empty()) << other.errors();
        desktop.xdotool({"windowactivate", "--sync", xterm});
        desktop.xdotool({"type", "--window", xterm, "echo typed"});
        EXPECT_TRUE(eventually([&] { return above(desktop, std::stoul(xterm), id); }))
            << "it stayed over another program's window: "
            << desktop.run(kXprop, {"-root", "_NET_CLIENT_LIST_STACKING"}) << " (it is " << id << ", xterm "
            << xterm << ")";

        own.close();
        other.stop();
        window->close();
        eventually([&] { return !window->isVisible(); });
    }
}

TEST_F(BesideAnotherProgram, FloatingWindowsStayUnderAnotherProgramHoweverThePanelIsUsed) {
    std::string why;
    if (!desktop.x->startTray(desktop.tmp, "top", why)) {
        GTEST_SKIP() << why;
    }
    Floating floating;
    test_tray_panel::TrayPanel tray;
    std::vector<std::pair<const char*, QWidget*>> windows;
    for (auto& opener : floating.openers()) {
        QWidget* window = opener.open();
        ASSERT_TRUE(window && shownOnScreen(*window)) << opener.name;
        windows.emplace_back(opener.name, window);
    }
    // The other program over the middle of the screen, where the windows open, turned to.
    test_app::Background other({kXterm, "-geometry", "100x40+200+150"}, desktop.x->env(),
                               desktop.tmp / "xterm");
    const std::string xterm = xtermWindow(desktop);
    ASSERT_FALSE(xterm.empty()) << other.errors();
    desktop.xdotool({"windowactivate", "--sync", xterm});

    // The other program has the keyboard, the application has seen it go, and every floating window
    // is under it, its top layer left.
    auto under = [&] {
        std::string focus = desktop.xdotool({"getwindowfocus"});
        if (focus.substr(0, focus.find('\n')) != xterm || QGuiApplication::focusWindow() != nullptr) {
            return false;
        }
        for (const auto& [name, window] : windows) {
            if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ||
                desktop.property(*window, "_NET_WM_STATE").find("ABOVE") != std::string::npos ||
                !above(desktop, std::stoul(xterm), window->winId())) {
                return false;
            }
        }
        return true;
    };
    auto stack = [&] {
        std::string text = desktop.run(kXprop, {"-root", "_NET_CLIENT_LIST_STACKING"}) + " xterm " + xterm;
        for (const auto& [name, window] : windows) {
            text += std::string(", ") + name + " " + std::to_string(window->winId()) +
                    (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? " on top" : "");
        }
        return text;
    };
    desktop.xdotool({"type", "--window", xterm, "echo typed"});
    ASSERT_TRUE(eventually(under)) << stack();

    struct Way {
        const char* what;
        std::function<void(QWidget& panel)> close;
    };
    const Way ways[] = {
        // The pointer is still on the item the first click opened the panel from.
        {"a second click on the tray item",
         [&](QWidget&) {
             desktop.xdotool({"mousedown", "1", "sleep", "0.15", "mouseup", "1"});
         }},
        {"Escape",
         [&](QWidget&) {
             desktop.xdotool({"key", "Escape"});
         }},
        {"a click into the other program",
         [&](QWidget& panel) {
             const QRect other = rectOf(desktop.xdotool({"getwindowgeometry", xterm}));
             // Where the panel does not hang over it.
             QPoint at(other.left() + 20, other.bottom() - 20);
             if (panel.frameGeometry().contains(at)) {
                 at.setX(other.right() - 20);
             }
             desktop.click(at);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_EQ(tray.open(desktop), "");
        QWidget* panel = tray.panel;
        // The owner reads the panel: its keys go to it (a popup holds the keyboard while the focus
        // stays with the program that had it), as they must for Escape to close it.
        ASSERT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }))
            << "the panel never took the keys";
        way.close(*panel);
        ASSERT_TRUE(eventually([&] { return test_tray_panel::shownMenuPanel() == nullptr; }))
            << "the panel stayed open";
        // Back in the other program, as the window manager hands it the keyboard without raising it,
        // and typed into.
        desktop.xdotool({"windowfocus", "--sync", xterm});
        desktop.xdotool({"type", "--window", xterm, "echo typed"});
        EXPECT_TRUE(eventually(under)) << "a floating window stayed over the program typed into: " << stack();
        // Off the tray item, so that the next click there comes with a move.
        desktop.moveTo(QPoint(5, 600));
    }
    other.stop();
    for (const auto& [name, window] : windows) {
        window->close();
    }
}

} // namespace
