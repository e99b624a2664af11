// The floating panels (the quit suggestion, the low-disk warning) under a window manager: on every
// desktop, shown on whichever the owner switches to, and placed clear of the tray strip and of an
// open menu panel.

#include "Desktop.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/monitor/QuietMonitor.hpp"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <sstream>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

bool viewable(const Desktop& desktop, const QString& title) {
    return !desktop.xdotool({"search", "--onlyvisible", "--name", title.toStdString()}).empty();
}

TEST_F(OnTheDesktop, AFloatingPanelIsOnEveryDesktop) {
    auto* text = new QLabel("Свободно мало места");
    FloatingPanel panel(text);
    panel.setWindowTitle("floating-every-desktop");
    panel.showInFront();
    ASSERT_TRUE(shownOnScreen(panel));
    // openbox keeps the all-desktops hint and answers the sticky state with it (the state list it
    // writes back names only the states it knows).
    EXPECT_NE(desktop.property(panel, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos)
        << desktop.property(panel, "_NET_WM_DESKTOP");
    ASSERT_TRUE(eventually([&] { return viewable(desktop, panel.windowTitle()); }));
    // The owner goes to another desktop: the panel goes along.
    desktop.xdotool({"set_desktop", "1"});
    ASSERT_TRUE(eventually([&] { return desktop.xdotool({"get_desktop"}).rfind("1", 0) == 0; }));
    EXPECT_TRUE(viewable(desktop, panel.windowTitle()));
    desktop.xdotool({"set_desktop", "0"});
    // Hidden and shown again, it asks anew (a hidden window forgets).
    panel.hide();
    ASSERT_TRUE(eventually([&] { return !viewable(desktop, panel.windowTitle()); }));
    desktop.xdotool({"set_desktop", "2"});
    ASSERT_TRUE(eventually([&] { return desktop.xdotool({"get_desktop"}).rfind("2", 0) == 0; }));
    panel.showInFront();
    EXPECT_TRUE(eventually([&] { return viewable(desktop, panel.windowTitle()); }));
    desktop.xdotool({"set_desktop", "0"});
    EXPECT_TRUE(eventually([&] { return viewable(desktop, panel.windowTitle()); }));
    panel.hide();
}

TEST_F(OnTheDesktop, AFloatingPanelKeepsClearOfTheTrayAndOfTheOpenMenuPanel) {
    std::string why;
    if (!desktop.x->startTray(desktop.tmp, "top", why)) {
        GTEST_SKIP() << why;
    }
    DockedIcon item([](QSize size) {
        QImage dot(size, QImage::Format_ARGB32_Premultiplied);
        dot.fill(Qt::darkGreen);
        return dot;
    });
    item.show();
    // Docked: the tray gave the item its place, and its window has come there.
    ASSERT_TRUE(eventually([&] {
        const QRect at = item.geometry();
        const auto known = floatingPanelObstacles();
        return !at.isEmpty() && std::any_of(known.begin(), known.end(),
                                            [&](const QRect& r) { return r.contains(at.center()); });
    })) << "the tray took no item";
    const QRect strip =
        rectOf(desktop.xdotool({"search", "--classname", "panel", "getwindowgeometry", "%@"}));
    ASSERT_FALSE(strip.isEmpty());

    // A panel that fits where it is asked for: at the top right, which the strip takes.
    auto* text = new QLabel("Можно завершить программы");
    text->setMinimumSize(360, 160);
    FloatingPanel panel(text);
    panel.showInFront();
    ASSERT_TRUE(shownOnScreen(panel));
    eventually([&] {
        return !panel.frameGeometry().intersects(strip) && !panel.frameGeometry().intersects(item.geometry());
    });
    std::string obstacles;
    for (const QRect& r : floatingPanelObstacles()) {
        obstacles += " " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                     std::to_string(r.width()) + "x" + std::to_string(r.height());
    }
    EXPECT_FALSE(panel.frameGeometry().intersects(strip))
        << "over the tray strip at " << panel.x() << "," << panel.y() << "; strip " << strip.x() << ","
        << strip.y() << " " << strip.width() << "x" << strip.height() << "; kept clear of" << obstacles;
    EXPECT_FALSE(panel.frameGeometry().intersects(item.geometry()));
    panel.hide();

    // The menu panel open under the tray item: the floating panel comes beside it, not under it.
    auto monitor = test_snapshots::quietMonitor();
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    PanelActions actions;
    MenuPanel menu(*monitor, settings, actions, true);
    menu.showAt(item.geometry());
    ASSERT_TRUE(shownOnScreen(menu));
    panel.showInFront();
    ASSERT_TRUE(shownOnScreen(panel));
    // Exposed before the window manager has told where the frames went, on a loaded machine.
    eventually([&] {
        return !panel.frameGeometry().intersects(menu.frameGeometry()) &&
               !panel.frameGeometry().intersects(strip);
    });
    EXPECT_FALSE(panel.frameGeometry().intersects(menu.frameGeometry()))
        << "panel " << panel.x() << "," << panel.y() << ", menu panel " << menu.frameGeometry().x() << ","
        << menu.frameGeometry().y() << " " << menu.frameGeometry().width() << "x"
        << menu.frameGeometry().height();
    EXPECT_FALSE(panel.frameGeometry().intersects(strip));
    panel.hide();
    menu.hide();
}

} // namespace
