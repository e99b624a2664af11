// The tray slots' figures as outlines: the same outlines QPainterPath::addText gives, while each
// glyph is read from the font once, however many figures it appears in.

#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "tests/ui/QtApp.hpp"

#include <QGuiApplication>
#include <QPainterPath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

QFont slotFont(int pixels, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

TEST(SlotTexts, OutlinesAreThoseOfTheWholeText) {
    test_ui::app();
    for (const QFont& font : {slotFont(200, QFont::Bold), slotFont(13, QFont::Normal)}) {
        for (const char* text : {"0", "1", "42", "147", "100", "%", "1.5M", "230M", "512K", "ГБ", "3.5"}) {
            SCOPED_TRACE(std::string(text) + " at " + std::to_string(font.pixelSize()));
            QPainterPath whole;
            whole.addText(0, 0, font, QString::fromUtf8(text));
            QPainterPath composed = textOutline(font, QString::fromUtf8(text));
            EXPECT_EQ(composed.elementCount(), whole.elementCount());
            EXPECT_EQ(composed.boundingRect(), whole.boundingRect());
            EXPECT_TRUE(composed == whole);
        }
    }
    EXPECT_TRUE(textOutline(slotFont(200, QFont::Bold), QString()).isEmpty());
}

TEST(SlotTexts, EachGlyphIsReadFromTheFontOnce) {
    test_ui::app();
    // A size no other test draws at, nor this one before in the same process, so that its glyphs
    // are new here.
    static int run = 0;
    const QFont font = slotFont(201 + run++, QFont::Bold);
    const int before = glyphOutlinesRead();
    textOutline(font, "12");
    EXPECT_EQ(glyphOutlinesRead(), before + 2);
    for (const char* figure : {"21", "121", "2", "11"}) {
        textOutline(font, figure);
    }
    EXPECT_EQ(glyphOutlinesRead(), before + 2) << "every later figure is made of glyphs already read";
    textOutline(font, "3");
    EXPECT_EQ(glyphOutlinesRead(), before + 3);
}
