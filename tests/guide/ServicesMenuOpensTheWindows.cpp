// Under an X server of the test's own, the services menu of a panel on the application's own owner
// panels opens the real windows: My Macs, remote access, the four maintenance windows and the guide
// (here without a shipped guide or an online address, so the window says so). The new terminal and
// its sessions are the terminal client's, tested with it.

#include "Tovik_Welmo/macs/model/MyMacs.hpp"
#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"
#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/ServicesMenuButton.hpp"
#include "Tovik_Welmo/requests/ui/OwnerPanels.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "platform/Bonjour.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/guide/GuideApp.hpp"

#include <QAction>
#include <QMenu>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <set>
#include <thread>

using namespace welmo;
using namespace welmo::test_guide;

namespace {

std::set<QWidget*> shownWindows() {
    std::set<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w)) {
            out.insert(w);
        }
    }
    return out;
}

} // namespace

TEST(ServicesMenuUnderX, EveryWindowItemOpensItsWindow) {
    auto& x = test::XDisplay::shared();
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    // The owner's folders are the test's own: nothing of this machine's account is read or written.
    platform::fake::TempDir home;
    test_common::ScopedEnvironment environment;
    for (const auto& [name, sub] :
         {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
        ::mkdir((home / sub).c_str(), 0700);
        ::setenv(name, (home / sub).c_str(), 1);
    }
    app();
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto monitor = previewOn(richSnapshot());

    boost::asio::io_context network;
    auto guard = boost::asio::make_work_guard(network);
    std::thread networkThread([&] { network.run(); });
    {
        QtScheduler mainQueue(qApp);
        OwnerPanels owner(settings, {});
        MyMacs macs(settings, {&mainQueue, network.get_executor(), platform::bonjour()});
        MyMacsWindow myMacsWindow(macs, settings, {});
        RemoteAccessWindow remote([] { return RemoteAccessServices::application(); });
        ServicesMenuTargets targets;
        targets.myMacs = [&] { myMacsWindow.show(nullptr); };
        targets.remoteAccess = [&] { remote.show(); };
        owner.setServicesMenu(targets);

        MenuView view(*monitor, settings, owner);
        view.show();
        auto* button = view.findChild<ServicesMenuButton*>("servicesMenu");
        ASSERT_NE(button, nullptr);
        for (const char* item :
             {"myMacs", "remoteAccess", "cleanup", "diskUsage", "uninstall", "updates", "guide"}) {
            button->fill();
            QAction* action = nullptr;
            for (QAction* a : button->servicesMenu()->actions()) {
                if (a->objectName() == item) {
                    action = a;
                }
            }
            ASSERT_NE(action, nullptr) << item;
            const auto before = shownWindows();
            action->trigger();
            QWidget* opened = nullptr;
            EXPECT_TRUE(eventually([&] {
                for (QWidget* w : shownWindows()) {
                    if (!before.count(w)) {
                        opened = w;
                        return true;
                    }
                }
                return false;
            })) << item
                << " opened no window";
            if (opened) {
                EXPECT_FALSE(opened->windowTitle().isEmpty()) << item;
                opened->close();
            }
        }
    }
    guard.reset();
    network.stop();
    networkThread.join();
}
