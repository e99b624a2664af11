// Windows as the X server and the window manager see them, in the screen's own pixels: at a scale
// of 1.5 (and with a larger font) a window's frame lies inside the screen to the last pixel, however
// the scale rounds its size and place, and so does the menu panel; and a window that opens centred
// does so each time it opens, the first and the next, the terminal among them.

#include "Desktop.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/desktop/EveryWindow.hpp"
#include "tests/desktop/ServerPixels.hpp"
#include "tests/monitor/QuietMonitor.hpp"

#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

using namespace welmo;
using namespace welmo::test_desktop;

namespace where_windows_open {
namespace {

// The screen in the X server's pixels: the whole of it, no panel taking a part.
QRect deviceScreen(const char* size) {
    int width = 0, height = 0;
    std::sscanf(size, "%dx%d", &width, &height);
    return {0, 0, width, height};
}

// The desktop of this process for the screen, the font set; false where it cannot be had here.
bool onScreen(const Screen& screen, Desktop*& desktop, std::string& why) {
    // Read once, when the application is made.
    ::setenv("QT_SCALE_FACTOR", screen.scale, 1);
    desktop = &Desktop::shared(screen.size);
    if (!desktop->skipped.empty()) {
        why = desktop->skipped;
        return false;
    }
    if (desktop->screen != screen.size ||
        !qFuzzyCompare(QGuiApplication::primaryScreen()->devicePixelRatio(), std::stod(screen.scale))) {
        why = "the desktop of this process was made for another screen";
        return false;
    }
    QFont font = QApplication::font();
    font.setPointSizeF(10 * screen.font);
    QApplication::setFont(font);
    return true;
}

const Screen kScaled[] = {
    {"LaptopAtOneAndAHalf", "1366x768x24", "1.5", 1},
    {"FullHDAtOneAndAHalf", "1920x1080x24", "1.5", 1},
    {"FullHDAtOneAndAHalfWithALargerFont", "1920x1080x24", "1.5", 1.5},
    {"FullHDAtTwo", "1920x1080x24", "2", 1},
};

class FramesAtAScale : public ::testing::TestWithParam<Screen> {};

TEST_P(FramesAtAScale, LieInsideTheScreenToThePixel) {
    Desktop* desktop = nullptr;
    std::string why;
    if (!onScreen(GetParam(), desktop, why)) {
        GTEST_SKIP() << why;
    }
    const QRect screen = deviceScreen(GetParam().size);
    EveryWindow windows;
    for (auto& opener : windows.openers()) {
        SCOPED_TRACE(opener.name);
        QWidget* window = opener.open();
        ASSERT_TRUE(window && shownOnScreen(*window));
        QRect frame;
        // Framed, and fitted to the frame it has.
        EXPECT_TRUE(eventually([&] {
            frame = deviceFrame(*desktop, *window);
            return !frame.isEmpty() && screen.contains(frame);
        })) << "its frame is "
            << geometryText(frame) << " on a screen of " << geometryText(screen);
        // A terminal frame deletes itself on close.
        QPointer<QWidget> held(window);
        window->close();
        eventually([&] { return !held || !held->isVisible(); });
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, FramesAtAScale, ::testing::ValuesIn(kScaled),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

class MenuPanelAtAScale : public ::testing::TestWithParam<Screen> {};

// The menu panel, a popup with no frame, opened from a tray item in a corner of the screen: kept
// inside it to the last pixel, however the scale rounds the area's edge.
TEST_P(MenuPanelAtAScale, LiesInsideTheScreenToThePixelFromATrayInTheCorner) {
    Desktop* desktop = nullptr;
    std::string why;
    if (!onScreen(GetParam(), desktop, why)) {
        GTEST_SKIP() << why;
    }
    const QRect screen = deviceScreen(GetParam().size);
    auto monitor = test_snapshots::quietMonitor();
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    PanelActions actions;
    MenuPanel menu(*monitor, settings, actions, true);
    const QRect whole = QGuiApplication::primaryScreen()->geometry();
    const QSize item(24, 24);
    for (const QPoint corner : {whole.topRight() - QPoint(item.width() - 1, 0),
                                whole.bottomRight() - QPoint(item.width() - 1, item.height() - 1)}) {
        SCOPED_TRACE(corner.y() == whole.top() ? "top right" : "bottom right");
        menu.showAt(QRect(corner, item));
        ASSERT_TRUE(shownOnScreen(menu));
        QRect shown;
        EXPECT_TRUE(eventually([&] {
            shown = deviceWindow(*desktop, menu);
            return !shown.isEmpty() && screen.contains(shown);
        })) << "it is at "
            << geometryText(shown) << " on a screen of " << geometryText(screen);
        menu.hide();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuPanelAtAScale, ::testing::ValuesIn(kScaled),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

class WindowsOpened : public ::testing::TestWithParam<Screen> {};

// Centred in the area, to a pixel either way as the scale rounds.
bool centred(const QRect& frame, const QRect& area) {
    return std::abs(frame.center().x() - area.center().x()) <= 1 &&
           std::abs(frame.center().y() - area.center().y()) <= 1;
}

TEST_P(WindowsOpened, CentredEachTime) {
    Desktop* desktop = nullptr;
    std::string why;
    if (!onScreen(GetParam(), desktop, why)) {
        GTEST_SKIP() << why;
    }
    EveryWindow windows;
    for (int opening = 1; opening <= 3; ++opening) {
        for (auto& opener : windows.openers()) {
            // A window with a place of its own opens there instead.
            if (opener.placed) {
                continue;
            }
            SCOPED_TRACE(std::string(opener.name) + ", opening " + std::to_string(opening));
            QWidget* window = opener.open();
            ASSERT_TRUE(window && shownOnScreen(*window));
            const QRect area = window->screen()->availableGeometry();
            // Once framed, and staying so.
            EXPECT_TRUE(eventually([&] {
                const QWindow* handle = window->windowHandle();
                return handle && !handle->frameMargins().isNull() && centred(window->frameGeometry(), area);
            })) << "its frame is "
                << geometryText(window->frameGeometry()) << " in the area " << geometryText(area)
                << "; the server has it at "
                << geometryText(
                       rectOf(desktop->xdotool({"getwindowgeometry", std::to_string(window->winId())})));
            QPointer<QWidget> held(window);
            window->close();
            eventually([&] { return !held || !held->isVisible(); });
        }
    }
}

const Screen kPlain[] = {
    {"Laptop", "1366x768x24", "1", 1},
    {"FullHD", "1920x1080x24", "1", 1},
};

INSTANTIATE_TEST_SUITE_P(Screens, WindowsOpened, ::testing::ValuesIn(kPlain),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

} // namespace
} // namespace where_windows_open
