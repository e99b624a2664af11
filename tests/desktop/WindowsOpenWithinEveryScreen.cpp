// Every window of the application, opened as the application opens it under a window manager,
// lies with its frame inside the screen's available area: on a laptop's 1366x768 and a 1920x1080
// screen, each at a scale of 1 and 1.5, and at 1.5 times the desktop's font. Where its preferred
// size fits, it opens at that size. A window with a place of its own has it: the drop-down terminal
// over the area's top half, a terminal saved far off the screen at the area's top right corner.

#include "Desktop.hpp"
#include "tests/desktop/EveryWindow.hpp"

#include <QScreen>
#include <QWindow>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

const Screen kScreens[] = {
    {"Laptop", "1366x768x24", "1", 1},
    {"LaptopAtOneAndAHalf", "1366x768x24", "1.5", 1},
    {"LaptopWithALargerFont", "1366x768x24", "1", 1.5},
    {"FullHD", "1920x1080x24", "1", 1},
    {"FullHDAtOneAndAHalf", "1920x1080x24", "1.5", 1},
};

std::string rectText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) +
           "," + std::to_string(r.y());
}

class WindowsOpen : public ::testing::TestWithParam<Screen> {};

TEST_P(WindowsOpen, WithinTheAvailableArea) {
    const Screen& screen = GetParam();
    // Read once, when the application is made.
    ::setenv("QT_SCALE_FACTOR", screen.scale, 1);
    Desktop& desktop = Desktop::shared(screen.size);
    if (!desktop.skipped.empty()) {
        GTEST_SKIP() << desktop.skipped;
    }
    if (desktop.screen != screen.size ||
        !qFuzzyCompare(QGuiApplication::primaryScreen()->devicePixelRatio(), std::stod(screen.scale))) {
        GTEST_SKIP() << "the desktop of this process was made for another screen";
    }
    QFont font = QApplication::font();
    font.setPointSizeF(10 * screen.font);
    QApplication::setFont(font);

    EveryWindow windows;
    for (auto& opener : windows.openers()) {
        SCOPED_TRACE(opener.name);
        QWidget* window = opener.open();
        ASSERT_TRUE(window);
        ASSERT_TRUE(shownOnScreen(*window));
        const QRect area = window->screen()->availableGeometry();
        // Inside once the window manager has framed it, and staying so.
        auto framedInside = [&] {
            const QWindow* handle = window->windowHandle();
            return handle && !handle->frameMargins().isNull() && area.contains(window->frameGeometry());
        };
        EXPECT_TRUE(eventually(framedInside))
            << "its frame is " << rectText(window->frameGeometry()) << " in the area " << rectText(area);
        if (opener.preferred) {
            const QSize room = area.size() - (window->frameGeometry().size() - window->size());
            // Its frame, rounded to whole points, may leave a point less where the scale splits a pixel.
            EXPECT_TRUE(near(window->size(), opener.preferred->boundedTo(room)))
                << "at " << rectText(window->geometry()) << " in the area " << rectText(area);
        }
        if (opener.placed) {
            EXPECT_TRUE(eventually([&] { return opener.placed(*window, area); }))
                << "at " << window->width() << "x" << window->height() << ", its frame is "
                << rectText(window->frameGeometry()) << " in the area " << rectText(area);
        }
        // A terminal's frame goes by itself once closed: the wait must not read a freed window.
        const QPointer<QWidget> open = window;
        window->close();
        EXPECT_TRUE(eventually([&] { return !open || !open->isVisible(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowsOpen, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

} // namespace
