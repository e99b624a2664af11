/*
 * Builds a label as a tree of Views, each a size plus a closure that paints at its own origin,
 * from symbols, text, sparkbars and stacks of these. draw rasterises the root into a transparent
 * image kBarHeight high at the screen's scale, centred vertically. Text is measured on a fixed 96
 * dpi device, so sizes do not depend on the screen. renderLabel picks the tree by the label's
 * style; screenScale and barForeground give the scale and the colour.
 */
#include "Tovik_Welmo/ui/BarImage.hpp"

#include "Tovik_Welmo/ui/Symbols.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <functional>

namespace welmo {

namespace {

// Sizes in label points. The stack spacing separates the top-level views, and the part spacing
// separates the pieces inside one part.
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
    // A point is 96/72 pixels at 96 dpi, so n * 72 / 96 points is n pixels: 13 gives 9.75 points,
    // which is 13 pixels.
    f.setPointSizeF(points * 72.0 / 96.0);
    f.setWeight(weight);
    return f;
}

// Text is measured on a device of the images' resolution, whatever the screen's.
const QPaintDevice* layoutDevice() {
    // Built once, on the first call.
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
    // At least minWidth wide, and as tall as the font's line height.
    QSizeF size(std::max(fm.horizontalAdvance(s), minWidth), fm.height());
    return {size, [s, font, size, align](QPainter& p, const QColor& c) {
                p.setFont(font);
                p.setPen(c);
                // Right-aligned text keeps its right edge fixed when minWidth widens the box.
                p.drawText(QRectF(QPointF(), size), int(align | Qt::AlignVCenter), s);
            }};
}

// Views stacked along one axis, each centred across it; a negative spacing overlaps them.
View stack(std::vector<View> views, qreal spacing, bool vertical, Qt::Alignment across = Qt::AlignCenter) {
    qreal along = 0;
    qreal thick = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        // Spacing comes only between neighbours: widths 10 and 20 with spacing 7 give 37. Across
        // the axis, the size is the largest child's.
        along += (vertical ? views[i].size.height() : views[i].size.width()) + (i ? spacing : 0);
        thick = std::max(thick, vertical ? views[i].size.width() : views[i].size.height());
    }
    QSizeF size = vertical ? QSizeF(thick, along) : QSizeF(along, thick);
    return {size, [views = std::move(views), spacing, vertical, thick, across](QPainter& p, const QColor& c) {
                qreal at = 0;
                for (const auto& v : views) {
                    qreal extent = vertical ? v.size.width() : v.size.height();
                    qreal offset = (thick - extent) / 2;
                    // Only right or bottom moves a child to the far edge; any other value centres
                    // it.
                    if (across & (Qt::AlignRight | Qt::AlignBottom)) {
                        offset = thick - extent;
                    }
                    p.save();
                    // save and restore undo each shift, so every child paints from its own origin.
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
    // The arrows are stacked vertically and overlap by one point.
    View arrows = stack({textView("↑", fontOf(kArrowSize, QFont::DemiBold)),
                         textView("↓", fontOf(kArrowSize, QFont::DemiBold))},
                        -1, true);
    View figures;
    if (part.bars) {
        TrafficHistory history{part.history};
        auto [outs, ins] = history.splitRates();
        // (17 - 2) / 2 gives 7.5 points for each of the two charts.
        qreal h = (kChartHeight - kChartSpacing) / 2;
        figures = stack({sparkbarsView(outs, {kChartWidth, h}), sparkbarsView(ins, {kChartWidth, h})},
                        kChartSpacing, true);
        figures.size = QSizeF(kChartWidth, kChartHeight);
    } else {
        QFont rate = fontOf(kRateSize, QFont::Medium);
        // The minimum width keeps the rate column from narrowing as digits change.
        figures = stack({textView(compactRate(part.outBytes), rate, Qt::AlignRight, kRateMinWidth),
                         textView(compactRate(part.inBytes), rate, Qt::AlignRight, kRateMinWidth)},
                        -1, true, Qt::AlignRight);
    }
    return stack({arrows, figures}, kPartSpacing, false);
}

View partView(const BarPart& part) {
    // A TextPart is its optional symbol followed by its value; any other part is drawn as traffic.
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
    // A scale of zero or less counts as 1.
    scale = scale > 0 ? scale : 1;
    // Width is rounded up to whole points, and is at least 1 so an empty label still makes an
    // image. At scale 2, 36.2 points wide gives 74 × 40 pixels.
    QSizeF size(std::ceil(std::max<qreal>(content.size.width(), 1)), kBarHeight);
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    // With this ratio the painter works in points rather than pixels.
    image.setDevicePixelRatio(scale);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Content taller than kBarHeight gets a negative offset, and its top and bottom fall outside
    // the image.
    p.translate(0, (kBarHeight - content.size.height()) / 2);
    content.paint(p, color);
    return image;
}

} // namespace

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
    // The image style, and any style the switch returns nothing for, draw the gauge and the parts.
    return renderBarImage(label.level, label.parts, scale, color);
}

qreal screenScale() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->devicePixelRatio();
    }
    return 2.0;
}

QColor barForeground(const QPalette& palette) {
    QColor window = palette.color(QPalette::Window);
    // A window lightness of 128 or more (200, say) gives black.
    if (window.lightness() >= 128) {
        return Qt::black;
    }
    return palette.color(QPalette::WindowText);
}

} // namespace welmo
