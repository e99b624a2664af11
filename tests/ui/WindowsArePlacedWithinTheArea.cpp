// The one placement rule of every window: sized to the room the screen's available area leaves
// once the frame is counted, centred or kept where it stands, and never with its frame outside
// the area; growing with its content, a window never shrinks below the size the owner gave it.

#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "tests/ui/QtApp.hpp"

#include <QWidget>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(ScreenFit, TheFrameLiesInsideTheAreaAtThePreferredSizeWhereItFits) {
    const QMargins frame(4, 36, 4, 4);
    struct Case {
        const char* name;
        QRect area;
        QPoint at;
        QSize size;
        QSize least;
        Opening how;
        Placement placed;
    };
    const Case cases[] = {
        {"fits: centred at its size",
         {0, 0, 1366, 768},
         {},
         {560, 400},
         {560, 300},
         Opening::centred,
         {{399, 164}, {560, 400}}},
        // 1366x768 at a scale of 1.5: the guide's 820x860 made shorter, at the top of the area.
        {"too tall: as tall as the room",
         {0, 0, 911, 512},
         {},
         {820, 860},
         {480, 400},
         Opening::centred,
         {{41, 0}, {820, 472}}},
        {"least taller than the room: at the top",
         {0, 0, 911, 512},
         {},
         {820, 860},
         {700, 600},
         Opening::centred,
         {{41, 0}, {820, 600}}},
        {"kept above and left of the area",
         {0, 0, 1366, 768},
         {-300, -46},
         {900, 600},
         {760, 480},
         Opening::kept,
         {{0, 0}, {900, 600}}},
        {"kept past the bottom right",
         {0, 0, 1366, 768},
         {1000, 500},
         {640, 500},
         {640, 480},
         Opening::kept,
         {{718, 228}, {640, 500}}},
        {"kept where it is",
         {0, 0, 1366, 768},
         {100, 50},
         {640, 500},
         {640, 480},
         Opening::kept,
         {{100, 50}, {640, 500}}},
        // A second screen to the right, with a panel along its top.
        {"an area that does not start at 0",
         {1366, 24, 1920, 1056},
         {1000, 0},
         {820, 860},
         {480, 400},
         Opening::kept,
         {{1366, 24}, {820, 860}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement placed = placeWithin(c.at, c.size, c.least, frame, c.area, c.how);
        EXPECT_EQ(placed.frameTopLeft, c.placed.frameTopLeft);
        EXPECT_EQ(placed.size, c.placed.size);
        if (c.least.height() + 40 <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(QRect(placed.frameTopLeft, placed.size.grownBy(frame))));
        }
    }
}

// Placed before the window manager frames it, by the frame it is expected to have: a title bar
// 20 high and a 5-pixel handle below.
TEST(ScreenFit, AWindowWithAPlaceOfItsOwnHasItsFrameThere) {
    test_ui::app();
    const QMargins frame(1, 20, 1, 5);
    const QRect area = availableArea(QWidget());
    const QPoint at = area.topLeft();
    struct Case {
        const char* name;
        QRect saved;
        QRect geometry;
    };
    const Case cases[] = {
        {"inside: exactly where it was",
         {at + QPoint(100, 50), QSize(640, 400)},
         {at + QPoint(100, 50), QSize(640, 400)}},
        {"its title bar above the area: down by it",
         {at + QPoint(100, 0), QSize(640, 400)},
         {at + QPoint(100, 20), QSize(640, 400)}},
        {"past the right edge: its frame at it",
         {at + QPoint(area.width() - 300, 100), QSize(640, 400)},
         {at + QPoint(area.width() - 641, 100), QSize(640, 400)}},
        {"larger than the area: the room it leaves", area, {at + QPoint(1, 20), area.size() - QSize(2, 25)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        keepWithin(window, c.saved, frame);
        EXPECT_EQ(window.geometry(), c.geometry);
    }
    // The drop-down's half of the area, its frame included; with no frame, the window is all of it.
    const QRect half(at, QSize(area.width(), area.height() / 2));
    for (const QMargins& margins : {frame, QMargins()}) {
        QWidget window;
        coverWithin(window, half, margins);
        EXPECT_EQ(window.geometry(), half.marginsRemoved(margins));
    }
}

TEST(ScreenFit, GrowingWithItsContentAWindowKeepsTheOwnersSize) {
    test_ui::app();
    QWidget window;
    window.setMinimumSize(200, 150);
    const QSize room = roomFor(window);
    window.resize(room.width() - 10, room.height() - 10);
    // Content asking for less leaves it as large as the owner made it.
    growWithin(window, {300, 200});
    EXPECT_EQ(window.size(), QSize(room.width() - 10, room.height() - 10));
    // Content asking for more than the screen has gets the room and no more.
    growWithin(window, room + QSize(500, 500));
    EXPECT_EQ(window.size(), room);
}

} // namespace
