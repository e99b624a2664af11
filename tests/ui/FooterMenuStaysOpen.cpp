// The menu panel's "В трее" under a real X server, clicked by xdotool as the owner clicks:
// the menu stays open after the click, so one of its entries can be chosen.

#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/app/XServer.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/monitor/QuietMonitor.hpp"
#include "tests/ui/QtApp.hpp"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <future>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(FooterMenuUnderX, AClickOpensItAndItStaysUntilAnEntryIsChosen) {
    // The process's application is made on the test's own server, which ends with the test: among
    // other tests, it runs in a process of its own.
    if (test_common::ranAloneElsewhere()) {
        return;
    }
    platform::fake::TempDir tmp;
    test_app::XServer x(tmp, test_app::environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    if (!platform::pathExists(test_app::kXdotool)) {
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
    }
    // The test's own application on the test's own server.
    test_common::ScopedEnvironment environment;
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test_ui::app();

    auto monitor = test_snapshots::quietMonitor();
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    PanelActions actions;
    MenuPanel panel(*monitor, settings, actions, true);
    // Opened from a tray item at the bottom right, as trayer --edge bottom places it.
    panel.showAt(QRect(1000, 744, 24, 24));
    ASSERT_TRUE(test_ui::waitFor([&] { return panel.isVisible() && panel.windowHandle()->isExposed(); }));

    auto* button = dynamic_cast<MenuButton*>(panel.view().findChild<QToolButton*>("barMetricsButton"));
    ASSERT_TRUE(button);
    QMenu* menu = button->menu();
    // A menu that runs its own event loop while open must not hold the test for ever.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    rescue.start(60000);

    // Clicked while the panel goes on serving its events, as it does for the owner.
    const QPoint at = button->mapToGlobal(button->rect().center());
    auto clicked = std::async(std::launch::async, [&] { return x.click(at.x(), at.y()); });
    auto done = [](std::future<bool>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(test_ui::waitFor([&] { return done(clicked); }, 30000));
    ASSERT_TRUE(clicked.get());
    ASSERT_TRUE(test_ui::waitFor([&] { return menu->isVisible(); }))
        << "the menu closed with the click's release";

    // Still open once the click's release has come: the entry is there to be chosen.
    QAction* memory = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->objectName() == "metric.memory") {
            memory = a;
        }
    }
    ASSERT_TRUE(memory);
    const QPoint entry = menu->mapToGlobal(menu->actionGeometry(memory).center());
    auto chosen = std::async(std::launch::async, [&] { return x.click(entry.x(), entry.y()); });
    ASSERT_TRUE(test_ui::waitFor([&] { return done(chosen); }, 30000));
    ASSERT_TRUE(chosen.get());
    EXPECT_TRUE(test_ui::waitFor([&] { return settings.barMetrics() == "cpu,memory"; }))
        << "the menu closed before its entry was chosen; barMetrics is \"" << settings.barMetrics() << "\"";
    panel.hide();
}

} // namespace
