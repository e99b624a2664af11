// The cleanup, uninstall and updates windows float over the application's own windows, and only
// over them: another program's window that the owner opens, turns to and types into comes over them
// as over any window, under a window manager that keeps windows in layers as the desktop asks.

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

#include <algorithm>
#include <sstream>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

constexpr const char* kXterm = "/usr/bin/xterm";

// The managed windows from the bottom of the stack to its top, as the window manager keeps them.
std::vector<unsigned long> stacking(const Desktop& desktop) {
    std::string text = desktop.run(kXprop, {"-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<unsigned long> ids;
    auto at = text.find('#');
    if (at == std::string::npos) {
        return ids;
    }
    std::istringstream list(text.substr(at + 1));
    for (std::string id; std::getline(list, id, ',');) {
        ids.push_back(std::stoul(id, nullptr, 16));
    }
    return ids;
}

// Whether `upper` is higher in the stack than `lower`; false while either is not in it.
bool above(const Desktop& desktop, unsigned long upper, unsigned long lower) {
    auto ids = stacking(desktop);
    auto u = std::find(ids.begin(), ids.end(), upper);
    auto l = std::find(ids.begin(), ids.end(), lower);
    return u != ids.end() && l != ids.end() && u > l;
}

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

TEST_F(OnTheDesktop, FloatingWindowsStayOverTheApplicationsOwnWindowsAndNoOthers) {
    if (!platform::pathExists(kXterm)) {
        GTEST_SKIP() << "xterm is not installed (scripts/install-deps installs it)";
    }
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
        std::string xterm;
        ASSERT_TRUE(eventually([&] {
            std::istringstream found(desktop.xdotool({"search", "--onlyvisible", "--class", "xterm"}));
            std::getline(found, xterm);
            return !xterm.empty();
        })) << other.errors();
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

} // namespace
