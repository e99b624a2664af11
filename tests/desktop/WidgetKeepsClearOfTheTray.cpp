// The desktop widget under a window manager with a tray strip at the top right that reserves no
// edge of the screen (trayer's default): the widget comes below the strip, not over it.

#include "Desktop.hpp"
#include "Tovik_Welmo/common/ui/EveryDesktop.hpp"
#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"
#include "Tovik_Welmo/widget/ui/WidgetViewHost.hpp"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

std::string described(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST_F(OnTheDesktop, TheWidgetComesBelowATrayStripThatReservesNoEdge) {
    std::string why;
    if (!desktop.x->startTray(desktop.tmp, "top", why)) {
        GTEST_SKIP() << why;
    }
    // An item in the tray widens its strip to where the widget would stand.
    DockedIcon item([](QSize size) {
        QImage dot(size, QImage::Format_ARGB32_Premultiplied);
        dot.fill(Qt::darkGreen);
        return dot;
    });
    item.show();
    QRect strip;
    ASSERT_TRUE(eventually([&] {
        strip = rectOf(desktop.xdotool({"search", "--classname", "panel", "getwindowgeometry", "%@"}));
        return strip.width() >= 20 && !dockStrips().empty();
    })) << "the tray took no item; strip "
        << described(strip);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(available.intersects(strip)) << "the strip reserves its edge: nothing to keep clear of";

    WidgetWindow window(desktop.tmp / "no-widget.json", WidgetFamily::medium, {});
    window.placeOnScreen();
    window.show();
    ASSERT_TRUE(shownOnScreen(window));
    std::string docks;
    for (const QRect& r : dockStrips()) {
        docks += " " + described(r);
    }
    EXPECT_FALSE(window.frameGeometry().intersects(strip))
        << "over the tray strip: widget " << described(window.frameGeometry()) << ", strip "
        << described(strip) << ", docks" << docks;
    // Still in the top right corner, just below the strip.
    EXPECT_GT(window.frameGeometry().right(), available.center().x());
    EXPECT_LT(window.frameGeometry().top(), available.center().y());
    window.hide();
}

} // namespace
