#pragma once
// The picture of a menu-bar label: the gauge of the load level and the label's parts side by side,
// 20 points high, drawn in one colour at the screen's scale; and the square slots of a tray, one
// per value. A tray draws no template images, so the colour follows the tray's background instead.

#include "Tovik_Welmo/tray/model/BarLabel.hpp"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRect>
#include <optional>
#include <vector>

namespace welmo {

inline constexpr qreal kBarHeight = 20;

// The gauge of the level (none: no gauge) and the parts, left to right, 7 points apart.
QImage renderBarImage(std::optional<LoadLevel> level, const std::vector<BarPart>& parts, qreal scale,
                      const QColor& color);

// Any label: its symbol alone, its text beside its symbol, or its image.
QImage renderLabel(const BarLabel& label, qreal scale, const QColor& color);

// How a square tray slot is inked: its glyph colour, whether the background is dark (for the tints
// of the level mark), and a thin outline in another colour where the background is not known, so
// the glyphs read on a light and on a dark panel alike.
struct SlotInk {
    QColor glyph = Qt::black;
    bool darkBackground = false;
    std::optional<QColor> outline;
    bool operator==(const SlotInk&) const = default;
};

// Where a slot's parts went, in the slot's pixels.
struct SlotDrawing {
    std::vector<QRectF> figures; // the ink of each figure row
    std::optional<QRectF> unit;
    std::optional<QRectF> symbol;
    std::optional<QRectF> mark;
};

// The tile drawn into a square of side × side pixels: its figures as large as the width allows,
// never less than half the side high for a single value (0.4 of it for each of the two rates). The
// last few tiles drawn (without `drawing`) are kept and given again as they were drawn; slotsDrawn()
// counts the drawings on this thread.
QImage renderSlot(const SlotTile& tile, int side, const SlotInk& ink, SlotDrawing* drawing = nullptr);
int slotsDrawn();
// The same into a square of the painter's device, drawn at that device's pixel size.
void paintSlot(QPainter& painter, const QRect& box, const SlotTile& tile, const SlotInk& ink);

// Text as outlines in `font`, its baseline at y 0, as QPainterPath::addText gives them; each glyph's
// outline is read from the font once. glyphOutlinesRead() counts the reads.
QPainterPath textOutline(const QFont& font, const QString& text);
int glyphOutlinesRead();
// QFont::key(), which writes out every property of the font, for the few fonts the slots are drawn
// in: each one's is kept, as every slot drawn asks for them. From the thread that draws the slots.
QString fontKey(const QFont& font);

// The glyph colour of a desktop palette, outlined in the other colour: for a panel not seen.
SlotInk paletteInk(const QPalette& palette);
// The ink for a known background colour (and glyph colour).
SlotInk inkOn(const QColor& glyph, const QColor& background);

// Black on a light desktop, the desktop's light text colour on a dark one.
QColor barForeground(const QPalette& palette);

} // namespace welmo
