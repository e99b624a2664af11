#include "Tovik_Welmo/tray/ui/BarImage.hpp"

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/Symbols.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace welmo {

namespace {

constexpr qreal kStackSpacing = 7;
constexpr qreal kPartSpacing = 2;
constexpr qreal kTextSize = 13;
constexpr qreal kArrowSize = 8;
constexpr qreal kRateSize = 9.5;
constexpr qreal kRateMinWidth = 26;
constexpr qreal kChartWidth = 35;
constexpr qreal kChartHeight = 17;
constexpr qreal kChartSpacing = 2;
// Images are laid out at 96 dots per inch, so a font of n pixels is n points of the label.
constexpr int kDotsPerMeter = 3780;

// The desktop's font at a size in points of the label. Its figures are as wide as each other in
// the common desktop fonts, so a value does not shift from one sample to the next.
QFont fontOf(qreal points, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(points * 72.0 / 96.0);
    f.setWeight(weight);
    return f;
}

// Text is measured on a device of the images' resolution, whatever the screen's.
const QPaintDevice* layoutDevice() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(kDotsPerMeter);
        image.setDotsPerMeterY(kDotsPerMeter);
        return image;
    }();
    return &device;
}

// One view of the stack: its size and how it paints itself with its top-left corner at the origin.
struct View {
    QSizeF size;
    std::function<void(QPainter&, const QColor&)> paint;
};

View symbolView(const std::string& name) {
    QSizeF size = symbolSize(name, kTextSize);
    return {size,
            [name, size](QPainter& p, const QColor& c) { paintSymbol(p, name, QRectF(QPointF(), size), c); }};
}

View textView(const std::string& text, const QFont& font, Qt::Alignment align = Qt::AlignLeft,
              qreal minWidth = 0) {
    QFontMetricsF fm(font, layoutDevice());
    QString s = QString::fromStdString(text);
    QSizeF size(std::max(fm.horizontalAdvance(s), minWidth), fm.height());
    return {size, [s, font, size, align](QPainter& p, const QColor& c) {
                p.setFont(font);
                p.setPen(c);
                p.drawText(QRectF(QPointF(), size), int(align | Qt::AlignVCenter), s);
            }};
}

// Views stacked along one axis, each centred across it; a negative spacing overlaps them.
View stack(std::vector<View> views, qreal spacing, bool vertical, Qt::Alignment across = Qt::AlignCenter) {
    qreal along = 0;
    qreal thick = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        along += (vertical ? views[i].size.height() : views[i].size.width()) + (i ? spacing : 0);
        thick = std::max(thick, vertical ? views[i].size.width() : views[i].size.height());
    }
    QSizeF size = vertical ? QSizeF(thick, along) : QSizeF(along, thick);
    return {size, [views = std::move(views), spacing, vertical, thick, across](QPainter& p, const QColor& c) {
                qreal at = 0;
                for (const auto& v : views) {
                    qreal extent = vertical ? v.size.width() : v.size.height();
                    qreal offset = (thick - extent) / 2;
                    if (across & (Qt::AlignRight | Qt::AlignBottom)) {
                        offset = thick - extent;
                    }
                    p.save();
                    p.translate(vertical ? QPointF(offset, at) : QPointF(at, offset));
                    v.paint(p, c);
                    p.restore();
                    at += (vertical ? v.size.height() : v.size.width()) + spacing;
                }
            }};
}

View sparkbarsView(std::vector<double> values, QSizeF size) {
    return {size, [values = std::move(values), size](QPainter& p, const QColor& c) {
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                for (const auto& r : sparkbars(values, size.width(), size.height())) {
                    p.drawRect(QRectF(r.x, r.y, r.width, r.height));
                }
                p.restore();
            }};
}

View trafficView(const TrafficPart& part) {
    View arrows = stack({textView("↑", fontOf(kArrowSize, QFont::DemiBold)),
                         textView("↓", fontOf(kArrowSize, QFont::DemiBold))},
                        -1, true);
    View figures;
    if (part.bars) {
        TrafficHistory history{part.history};
        auto [outs, ins] = history.splitRates();
        qreal h = (kChartHeight - kChartSpacing) / 2;
        figures = stack({sparkbarsView(outs, {kChartWidth, h}), sparkbarsView(ins, {kChartWidth, h})},
                        kChartSpacing, true);
        figures.size = QSizeF(kChartWidth, kChartHeight);
    } else {
        QFont rate = fontOf(kRateSize, QFont::Medium);
        figures = stack({textView(compactRate(part.outBytes), rate, Qt::AlignRight, kRateMinWidth),
                         textView(compactRate(part.inBytes), rate, Qt::AlignRight, kRateMinWidth)},
                        -1, true, Qt::AlignRight);
    }
    return stack({arrows, figures}, kPartSpacing, false);
}

View partView(const BarPart& part) {
    if (const auto* text = std::get_if<TextPart>(&part)) {
        std::vector<View> views;
        if (text->symbol) {
            views.push_back(symbolView(*text->symbol));
        }
        views.push_back(textView(text->value, fontOf(kTextSize, QFont::Normal)));
        return stack(std::move(views), kPartSpacing, false);
    }
    return trafficView(std::get<TrafficPart>(part));
}

QImage draw(const View& content, qreal scale, const QColor& color) {
    scale = scale > 0 ? scale : 1;
    QSizeF size(std::ceil(std::max<qreal>(content.size.width(), 1)), kBarHeight);
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(0, (kBarHeight - content.size.height()) / 2);
    content.paint(p, color);
    return image;
}

// --- Square slots ---------------------------------------------------------------------------------

// Text as outlines, so that its ink, not its font's box, is what gets fitted into a slot: the ink's
// top-left corner at the origin, scaled so that a digit is 1 high.
struct Outline {
    QPainterPath path;
    qreal width = 0;  // of the ink, in digit heights
    qreal height = 0; // of the ink, in digit heights
};

Outline outlineOf(const QString& text) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(200);
    font.setWeight(QFont::Bold);
    // Every slot is drawn again at each sample: the few texts they show are shaped once.
    static std::map<std::pair<QString, QString>, Outline> shaped;
    // A flat digit's height in each font: round ones reach a little past the line, and a figure of
    // flat digits alone ("42", "147") must still be as high as promised.
    static std::map<QString, qreal> units;
    const QString fontKey = welmo::fontKey(font);
    auto key = std::pair(fontKey, text);
    if (auto it = shaped.find(key); it != shaped.end()) {
        return it->second;
    }
    if (shaped.size() > 512) {
        shaped.clear();
    }
    auto unitAt = units.find(fontKey);
    if (unitAt == units.end()) {
        unitAt =
            units
                .emplace(fontKey,
                         std::max<qreal>(textOutline(font, QStringLiteral("1")).boundingRect().height(), 1))
                .first;
    }
    const qreal unit = unitAt->second;
    QPainterPath path = textOutline(font, text);
    QRectF ink = path.boundingRect();
    QTransform normal =
        QTransform::fromTranslate(-ink.left(), -ink.top()) * QTransform::fromScale(1 / unit, 1 / unit);
    return shaped[key] = {normal.map(path), ink.width() / unit, ink.height() / unit};
}

// Fills the outline with digits `height` pixels high, narrowed by `squeeze`, its ink's top-left
// corner at `at`; the rectangle its ink covers.
QRectF fill(QPainter& p, const Outline& o, QPointF at, qreal height, qreal squeeze) {
    QTransform place =
        QTransform::fromScale(height * squeeze, height) * QTransform::fromTranslate(at.x(), at.y());
    p.fillPath(place.map(o.path), p.brush());
    return {at, QSizeF(o.width * height * squeeze, o.height * height)};
}

// The largest whole height from `highest` down to `lowest` at which ink `widthPerHeight` wide per
// pixel of height fits `room` narrowed by no more than `least`; `lowest` when none does.
qreal fittedHeight(qreal widthPerHeight, qreal room, qreal highest, qreal lowest, qreal least) {
    qreal h = widthPerHeight > 0 ? std::min(highest, room / (widthPerHeight * least)) : highest;
    return std::max(std::floor(h), lowest);
}

qreal squeezeFor(qreal width, qreal room) {
    return width > room ? room / width : 1.0;
}

// Narrowing a figure further than this makes its digits run together; below it the unit goes first.
constexpr qreal kLeastSqueeze = 0.8;
// The two rates share a slot, four characters each: they may narrow further.
constexpr qreal kLeastRowSqueeze = 0.65;
// A unit or symbol smaller than this many pixels is not drawn: it would not read.
constexpr int kLeastSmallText = 6;
constexpr int kLeastCaptionSymbol = 9;

QColor levelColour(LoadLevel level, bool darkBackground) {
    Theme theme;
    theme.dark = darkBackground;
    return theme.color(levelTint(level));
}

struct SlotGeometry {
    int side = 0;
    int pad = 0;
    int gap = 0;
    int mark = 0; // thickness of the level mark, 0 without one
};

SlotGeometry geometryOf(int side, bool level) {
    SlotGeometry g;
    g.side = side;
    g.pad = std::max(1, int(std::lround(side * 0.05)));
    g.gap = g.pad;
    g.mark = level ? std::max(2, int(std::lround(side * 0.09))) : 0;
    return g;
}

// One value: the figure as large as the width allows (its unit beside it, or above it with the
// symbol in a big slot), the level as a bar along the bottom.
void drawValue(QPainter& p, const SlotTile& tile, const SlotGeometry& g, const SlotInk& ink,
               SlotDrawing& out) {
    const SlotValue& value = tile.rows.front();
    int s = g.side;
    int room = s - 2 * g.pad;
    int bottom = g.mark ? s - g.mark - g.gap : s - g.pad;
    // A big slot has room above the figure for the metric's symbol and unit, which tell values of
    // the same unit apart (memory and disk).
    bool symbol = !tile.symbol.empty() && knownSymbol(tile.symbol);
    int caption = symbol && s >= 33 ? int(std::lround(s * 0.27)) : 0;
    int top = g.pad + (caption ? caption + g.gap : 0);
    qreal lowest = std::ceil(s / 2.0);
    qreal highest = std::max<qreal>(std::min<qreal>(bottom - top, std::lround(s * 0.64)), lowest);

    Outline figure = outlineOf(QString::fromStdString(value.figure));
    Outline unit = outlineOf(QString::fromStdString(value.unit));
    bool hasUnit = !value.unit.empty();
    constexpr qreal kUnitShare = 0.55; // a unit beside the figure, as high as this share of a digit
    constexpr qreal kUnitGap = 0.1;
    qreal h = 0;
    bool unitBeside = false;
    if (hasUnit && !caption) {
        qreal perHeight = figure.width + kUnitGap + unit.width * kUnitShare;
        qreal withUnit = fittedHeight(perHeight, room, highest, lowest, kLeastSqueeze);
        bool fits = perHeight * withUnit * kLeastSqueeze <= room && withUnit * kUnitShare >= kLeastSmallText;
        if (fits || value.unitNeeded) {
            h = withUnit;
            unitBeside = true;
        }
    }
    if (!unitBeside) {
        h = fittedHeight(figure.width, room, highest, lowest, kLeastSqueeze);
    }
    qreal unitWidth = unitBeside ? (kUnitGap + unit.width * kUnitShare) * h : 0;
    qreal squeeze = squeezeFor(figure.width * h + unitWidth, room);
    qreal width = (figure.width * h + unitWidth) * squeeze;
    QPointF at(g.pad + (room - width) / 2, top + std::floor((bottom - top - h) / 2));
    p.setBrush(ink.glyph);
    out.figures.push_back(fill(p, figure, at, h, squeeze));
    if (unitBeside) {
        out.unit = fill(p, unit, QPointF(out.figures.back().right() + kUnitGap * h * squeeze, at.y()),
                        h * kUnitShare, squeeze);
    }

    if (caption) {
        // Above the figure: the symbol at the left, the unit at the right, where both fit.
        qreal unitHeight = std::round(caption * 0.7);
        qreal unitW = hasUnit ? unit.width * unitHeight : 0;
        if (hasUnit && unitW <= room) {
            out.unit =
                fill(p, unit, QPointF(s - g.pad - unitW, g.pad + (caption - unitHeight) / 2), unitHeight, 1);
        }
        if (caption >= kLeastCaptionSymbol && room - unitW - g.gap >= caption) {
            QRectF box(g.pad, g.pad, caption, caption);
            paintSymbol(p, tile.symbol, box, ink.glyph);
            out.symbol = box;
        }
    }
}

// The two rates: outgoing above incoming, aligned at the right as in the label; the level as a bar
// along the left edge.
void drawRows(QPainter& p, const SlotTile& tile, const SlotGeometry& g, const SlotInk& ink,
              SlotDrawing& out) {
    int s = g.side;
    int left = g.pad + (g.mark ? g.mark + g.gap : 0);
    int room = s - g.pad - left;
    int rowRoom = (s - 2 * g.pad - g.gap) / 2;
    std::vector<Outline> rows;
    qreal widest = 0;
    for (const auto& row : tile.rows) {
        rows.push_back(outlineOf(QString::fromStdString(row.figure)));
        widest = std::max(widest, rows.back().width);
    }
    qreal h =
        fittedHeight(widest, room, rowRoom, std::min<qreal>(std::ceil(s * 0.4), rowRoom), kLeastRowSqueeze);
    qreal squeeze = squeezeFor(widest * h, room);
    p.setBrush(ink.glyph);
    for (size_t i = 0; i < rows.size() && i < 2; ++i) {
        qreal slotTop = i == 0 ? g.pad : s - g.pad - rowRoom;
        QPointF at(s - g.pad - rows[i].width * h * squeeze, slotTop + std::floor((rowRoom - h) / 2));
        out.figures.push_back(fill(p, rows[i], at, h, squeeze));
    }
}

void drawCharts(QPainter& p, const SlotTile& tile, const SlotGeometry& g, const SlotInk& ink) {
    int s = g.side;
    int left = g.pad + (g.mark ? g.mark + g.gap : 0);
    qreal width = s - g.pad - left;
    qreal height = (s - 2 * g.pad - g.gap) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(ink.glyph);
    for (auto [values, top] :
         {std::pair{&tile.upper, qreal(g.pad)}, std::pair{&tile.lower, s - g.pad - height}}) {
        for (const auto& r : sparkbars(*values, width, height)) {
            p.drawRect(QRectF(left + r.x, top + r.y, r.width, r.height));
        }
    }
}

// The glyphs of the slot, in the ink's colour on nothing.
QImage glyphLayer(const SlotTile& tile, const SlotGeometry& g, const SlotInk& ink, SlotDrawing& out) {
    QImage layer(g.side, g.side, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (tile.kind) {
    case SlotTile::Kind::symbol: {
        QRectF box(g.pad, g.pad, g.side - 2 * g.pad, g.side - 2 * g.pad);
        paintSymbol(p, tile.symbol, box, ink.glyph);
        out.symbol = box;
        break;
    }
    case SlotTile::Kind::values:
        if (tile.rows.size() == 1) {
            drawValue(p, tile, g, ink, out);
        } else if (!tile.rows.empty()) {
            drawRows(p, tile, g, ink, out);
        }
        break;
    case SlotTile::Kind::charts:
        drawCharts(p, tile, g, ink);
        break;
    }
    return layer;
}

// The layer in another colour, where it has ink.
QImage recoloured(const QImage& layer, const QColor& colour) {
    QImage out = layer.copy();
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    return out;
}

} // namespace

namespace {

// The slots drawn last, the newest first. A busy machine changes the figures at nearly every sample,
// mostly among a few values (a processor near 100 %, memory that moves by a tenth): each comes back
// as drawn, instead of filling its outlines again.
struct DrawnSlot {
    SlotTile tile;
    int side = 0;
    SlotInk ink;
    QImage image;
};
constexpr size_t kSlotsKept = 32;
thread_local std::vector<DrawnSlot> tDrawnSlots;
thread_local int tSlotsDrawn = 0;

QImage drawSlot(const SlotTile& tile, int side, const SlotInk& ink, SlotDrawing* drawing);

} // namespace

QImage renderSlot(const SlotTile& tile, int side, const SlotInk& ink, SlotDrawing* drawing) {
    side = std::max(side, 8);
    if (drawing) {
        return drawSlot(tile, side, ink, drawing);
    }
    auto& kept = tDrawnSlots;
    // The figures are drawn in the application's font: another one draws them anew.
    thread_local QString fontKey;
    if (const QString now = welmo::fontKey(QGuiApplication::font()); now != fontKey) {
        fontKey = now;
        kept.clear();
    }
    auto found = std::find_if(kept.begin(), kept.end(), [&](const DrawnSlot& d) {
        return d.side == side && d.ink == ink && d.tile == tile;
    });
    if (found != kept.end()) {
        std::rotate(kept.begin(), found, found + 1);
        return kept.front().image;
    }
    if (kept.size() == kSlotsKept) {
        kept.pop_back();
    }
    kept.insert(kept.begin(), DrawnSlot{tile, side, ink, drawSlot(tile, side, ink, nullptr)});
    return kept.front().image;
}

int slotsDrawn() {
    return tSlotsDrawn;
}

namespace {

QImage drawSlot(const SlotTile& tile, int side, const SlotInk& ink, SlotDrawing* drawing) {
    ++tSlotsDrawn;
    bool level = tile.level && tile.kind != SlotTile::Kind::symbol;
    SlotGeometry g = geometryOf(side, level);
    SlotDrawing out;
    QImage layer = glyphLayer(tile, g, ink, out);

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (ink.outline) {
        // A ring around every glyph in the other colour keeps it apart from any background.
        QImage ring = recoloured(layer, *ink.outline);
        int r = side >= 40 ? 2 : 1;
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (dx || dy) {
                    p.drawImage(dx, dy, ring);
                }
            }
        }
    }
    p.drawImage(0, 0, layer);
    if (level) {
        bool rows = tile.kind != SlotTile::Kind::values || tile.rows.size() != 1;
        QRectF mark = rows ? QRectF(g.pad, g.pad, g.mark, side - 2 * g.pad)
                           : QRectF(g.pad, side - g.mark, side - 2 * g.pad, g.mark);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(levelColour(*tile.level, ink.darkBackground));
        p.drawRoundedRect(mark, g.mark / 2.0, g.mark / 2.0);
        out.mark = mark;
    }
    p.end();
    if (drawing) {
        *drawing = std::move(out);
    }
    return image;
}

} // namespace

void paintSlot(QPainter& painter, const QRect& box, const SlotTile& tile, const SlotInk& ink) {
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    int side = std::min(box.width(), box.height());
    QImage image = renderSlot(tile, int(std::lround(side * ratio)), ink);
    image.setDevicePixelRatio(ratio);
    QPointF at(box.x() + (box.width() - side) / 2.0, box.y() + (box.height() - side) / 2.0);
    painter.drawImage(at, image);
}

SlotInk paletteInk(const QPalette& palette) {
    SlotInk ink;
    ink.glyph = barForeground(palette);
    ink.darkBackground = palette.color(QPalette::Window).lightness() < 128;
    ink.outline = ink.glyph.lightness() >= 128 ? QColor(0, 0, 0, 190) : QColor(255, 255, 255, 190);
    return ink;
}

SlotInk inkOn(const QColor& glyph, const QColor& background) {
    SlotInk ink;
    ink.glyph = glyph;
    ink.darkBackground = luminance({uint8_t(background.red()), uint8_t(background.green()),
                                    uint8_t(background.blue())}) < 0.18;
    return ink;
}

QImage renderBarImage(std::optional<LoadLevel> level, const std::vector<BarPart>& parts, qreal scale,
                      const QColor& color) {
    std::vector<View> views;
    if (level) {
        views.push_back(symbolView(levelGaugeSymbol(level)));
    }
    for (const auto& part : parts) {
        views.push_back(partView(part));
    }
    return draw(stack(std::move(views), kStackSpacing, false), scale, color);
}

QImage renderLabel(const BarLabel& label, qreal scale, const QColor& color) {
    switch (label.style) {
    case BarLabel::Style::symbol:
        return draw(symbolView(label.symbol), scale, color);
    case BarLabel::Style::textAndIcon:
        // A tray item has no text of its own: the text is drawn beside the icon.
        return draw(stack({symbolView(label.symbol), textView(label.text, fontOf(kTextSize, QFont::Normal))},
                          kStackSpacing, false),
                    scale, color);
    case BarLabel::Style::image:
        break;
    }
    return renderBarImage(label.level, label.parts, scale, color);
}

QColor barForeground(const QPalette& palette) {
    QColor window = palette.color(QPalette::Window);
    if (window.lightness() >= 128) {
        return Qt::black;
    }
    return palette.color(QPalette::WindowText);
}

} // namespace welmo
