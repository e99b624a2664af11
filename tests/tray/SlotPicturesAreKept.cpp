// A tray slot whose figures come back (a busy machine's processor moving among a few values) is given
// as it was drawn, not drawn again; anything that changes its picture draws it anew.

#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "tests/ui/QtApp.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <functional>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

SlotTile processorAt(const char* figure, LoadLevel level) {
    SlotTile tile;
    tile.kind = SlotTile::Kind::values;
    tile.symbol = "cpu";
    tile.rows = {SlotValue{figure, "%", false}};
    tile.level = level;
    tile.text = std::string(figure) + "%";
    return tile;
}

} // namespace

TEST(TraySlotPictures, AFigureThatComesBackIsNotDrawnAgain) {
    test_ui::app();
    const SlotInk ink = inkOn(Qt::black, QColor(236, 236, 236));
    const SlotTile first = processorAt("97", LoadLevel::overloaded);
    const QImage drawn = renderSlot(first, 22, ink);
    // Five samples of a busy machine, the figure moving among three values.
    const int before = slotsDrawn();
    for (const char* figure : {"98", "97", "99", "98", "97"}) {
        const QImage again = renderSlot(processorAt(figure, LoadLevel::overloaded), 22, ink);
        if (std::string(figure) == "97") {
            EXPECT_EQ(again, drawn);
        }
    }
    EXPECT_EQ(slotsDrawn(), before + 2) << "98 and 99 drawn once each; 97 as drawn before";
}

TEST(TraySlotPictures, WhatChangesThePictureDrawsItAnew) {
    test_ui::app();
    const SlotInk ink = inkOn(Qt::black, QColor(236, 236, 236));
    const SlotTile tile = processorAt("42", LoadLevel::busy);
    struct Case {
        const char* what;
        std::function<QImage()> draw;
    } cases[] = {
        {"another figure", [&] { return renderSlot(processorAt("43", LoadLevel::busy), 22, ink); }},
        {"another level", [&] { return renderSlot(processorAt("42", LoadLevel::critical), 22, ink); }},
        {"another size", [&] { return renderSlot(tile, 24, ink); }},
        {"another ink", [&] { return renderSlot(tile, 22, inkOn(Qt::white, QColor(30, 30, 30))); }},
        {"an outline",
         [&] {
             SlotInk outlined = ink;
             outlined.outline = QColor(255, 255, 255, 190);
             return renderSlot(tile, 22, outlined);
         }},
    };
    const QImage drawn = renderSlot(tile, 22, ink);
    for (const auto& c : cases) {
        const int before = slotsDrawn();
        const QImage other = c.draw();
        EXPECT_EQ(slotsDrawn(), before + 1) << c.what;
        EXPECT_NE(other, drawn) << c.what;
    }
    // Asked where its parts went, a slot is drawn, and looks as the kept one does.
    SlotDrawing where;
    const int before = slotsDrawn();
    EXPECT_EQ(renderSlot(tile, 22, ink, &where), drawn);
    EXPECT_EQ(slotsDrawn(), before + 1);
    EXPECT_FALSE(where.figures.empty());
}

TEST(TraySlotPictures, AnotherApplicationFontDrawsTheSlotsAnew) {
    test_ui::app();
    const SlotInk ink = inkOn(Qt::black, QColor(236, 236, 236));
    const SlotTile tile = processorAt("64", LoadLevel::busy);
    const QFont font = QGuiApplication::font();
    const QImage drawn = renderSlot(tile, 22, ink);
    // Faces whose digits look nothing like the usual sans serif's.
    for (const char* family : {"DejaVu Serif", "Nimbus Mono PS"}) {
        if (!QFontDatabase::families().contains(QString::fromUtf8(family))) {
            continue;
        }
        QGuiApplication::setFont(QFont(QString::fromUtf8(family), font.pointSize()));
        EXPECT_NE(renderSlot(tile, 22, ink), drawn) << family;
        QGuiApplication::setFont(font);
        EXPECT_EQ(renderSlot(tile, 22, ink), drawn) << family;
    }
}
