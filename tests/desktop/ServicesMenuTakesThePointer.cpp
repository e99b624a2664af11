// The menu panel's "Сервисы" menu under a window manager, used with the real pointer: the menu
// opens on a click, stays open while the pointer moves down its items, and the item clicked opens
// its window.

#include "Desktop.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/monitor/QuietMonitor.hpp"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

struct CountedActions final : PanelActions {
    void openCleanup() override { ++cleanups; }
    void openDiskUsage(const std::optional<std::string>&) override { ++diskUsages; }
    int cleanups = 0;
    int diskUsages = 0;
};

QAction* actionNamed(QMenu& menu, const char* name) {
    for (QAction* a : menu.actions()) {
        if (a->objectName() == name) {
            return a;
        }
    }
    return nullptr;
}

TEST_F(OnTheDesktop, TheServicesMenuStaysOpenUnderThePointerAndItsItemOpensTheWindow) {
    auto monitor = test_snapshots::quietMonitor();
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    CountedActions actions;
    // As from a tray item in a strip along the top right.
    MenuPanel panel(*monitor, settings, actions, true);
    panel.showAt(QRect(1200, 0, 24, 24));
    ASSERT_TRUE(shownOnScreen(panel));

    auto* button = panel.view().findChild<QToolButton*>("servicesMenu");
    ASSERT_TRUE(button);
    // A menu left open must not hold the test for ever.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    rescue.start(90000);

    desktop.click(button->mapToGlobal(button->rect().center()));
    // Held weakly: a menu that goes with its button is a failure to report, not to crash on.
    QPointer<QMenu> menu;
    ASSERT_TRUE(eventually([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    })) << "the click opened no menu";

    // Down the items one by one, as a hand moves: each becomes the highlighted one, the menu stays.
    QAction* cleanup = actionNamed(*menu, "cleanup");
    QAction* disk = actionNamed(*menu, "diskUsage");
    ASSERT_TRUE(cleanup && disk);
    for (QAction* item : {cleanup, disk, cleanup}) {
        desktop.moveTo(menu->mapToGlobal(menu->actionGeometry(item).center()));
        ASSERT_TRUE(eventually([&] { return !menu || !menu->isVisible() || menu->activeAction() == item; }));
        ASSERT_TRUE(menu && menu->isVisible())
            << "the menu closed when the pointer came onto \"" << item->text().toStdString() << "\"";
    }
    desktop.click(menu->mapToGlobal(menu->actionGeometry(cleanup).center()));
    EXPECT_TRUE(eventually([&] { return actions.cleanups == 1; })) << "the clicked item opened nothing";
    EXPECT_EQ(actions.diskUsages, 0);
    EXPECT_TRUE(eventually([&] { return !menu || !menu->isVisible(); }));
    panel.hide();
}

} // namespace
