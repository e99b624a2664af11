// The glyph colour of a slot in an X tray, from what the tray says and what the screen shows behind
// the slot: the slot's own glyphs on the screen are no part of the background.

#include "Tovik_Welmo/tray/ui/TrayItem.hpp"
#include "platform/fake/FakeTrayBackground.hpp"
#include "tests/ui/QtApp.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::Rgb;

namespace {

const QRect kSlot(900, 1, 22, 22);

SlotTile processor() {
    SlotTile tile;
    tile.kind = SlotTile::Kind::values;
    tile.rows = {{"37", "%"}};
    tile.level = LoadLevel::busy;
    return tile;
}

// A screen of one colour showing the slot as drawn with `ink`: where the drawing has ink, its colour.
std::function<Rgb(int, int)> showing(const SlotTile& tile, const SlotInk& ink, Rgb tray) {
    QImage drawn = renderSlot(tile, kSlot.width(), ink);
    return [drawn, tray](int x, int y) {
        QPoint at(x - kSlot.x(), y - kSlot.y());
        if (drawn.rect().contains(at) && qAlpha(drawn.pixel(at)) > 0) {
            QColor c = QColor::fromRgba(drawn.pixel(at));
            return Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
        }
        return tray;
    };
}

} // namespace

TEST(TrayInk, StandsOutOnTheTraySeen) {
    test_ui::app();
    platform::fake::FakeTrayBackground screen;
    SlotInk before = paletteInk(QPalette());
    struct Case {
        Rgb tray;
        QColor glyph;
        bool dark;
    } cases[] = {{{255, 255, 255}, Qt::black, false},
                 {{236, 236, 236}, Qt::black, false},
                 {{32, 32, 32}, Qt::white, true},
                 {{60, 90, 160}, Qt::white, true}};
    for (const auto& c : cases) {
        screen.screen = c.tray;
        auto ink = trayInk(processor(), before, kSlot, screen);
        ASSERT_TRUE(ink);
        EXPECT_EQ(ink->glyph, c.glyph) << int(c.tray.red);
        EXPECT_EQ(ink->darkBackground, c.dark);
        EXPECT_FALSE(ink->outline);
    }
    EXPECT_EQ(screen.grabs, 4);
}

TEST(TrayInk, TheSlotsOwnGlyphsAreNoBackground) {
    test_ui::app();
    // Charts at their peak, outlined as before the tray was seen, cover most of the slot: drawn
    // white, they would outvote the dark tray behind them.
    SlotTile charts;
    charts.kind = SlotTile::Kind::charts;
    charts.upper = std::vector<double>(14, 1e6);
    charts.lower = std::vector<double>(14, 1e6);
    SlotInk white;
    white.glyph = Qt::white;
    white.outline = QColor(Qt::white);
    QImage drawn = renderSlot(charts, kSlot.width(), white);
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            inked += qAlpha(drawn.pixel(x, y)) > 0;
        }
    }
    ASSERT_GT(inked * 3, drawn.width() * drawn.height() * 2) << "the fixture must cover most of the slot";

    platform::fake::FakeTrayBackground screen;
    screen.paint = showing(charts, white, {32, 32, 32});
    auto ink = trayInk(charts, white, kSlot, screen);
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->glyph, QColor(Qt::white));
    EXPECT_TRUE(ink->darkBackground);
}

TEST(TrayInk, TheTraysOwnColourComesFirst) {
    test_ui::app();
    platform::fake::FakeTrayBackground screen;
    screen.screen = {255, 255, 255};
    screen.colours = platform::TrayColours{{16, 32, 192}, {255, 0, 0}, {255, 128, 0}, {0, 200, 0}};
    auto ink = trayInk(processor(), SlotInk{}, kSlot, screen);
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->glyph, QColor(16, 32, 192));
    EXPECT_FALSE(ink->darkBackground);

    // With no screen to read, the tray's word alone: a light glyph means a dark tray.
    screen.readable = false;
    screen.colours->foreground = {230, 230, 230};
    ink = trayInk(processor(), SlotInk{}, kSlot, screen);
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->glyph, QColor(230, 230, 230));
    EXPECT_TRUE(ink->darkBackground);

    // Neither: nothing known, the slot keeps its outlined palette ink.
    screen.colours.reset();
    EXPECT_FALSE(trayInk(processor(), SlotInk{}, kSlot, screen));
}
