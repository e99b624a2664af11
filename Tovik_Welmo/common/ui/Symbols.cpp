/*
 * Draws the named line symbols with QPainter, each scaled from the smaller side of its box and
 * centred in it. paintSymbol sends a name down one of three paths. A name with the gauge prefix
 * goes to gauge, with the percentage read from the name. Any other name is looked up in the table
 * that glyphs builds on first use from its own entries merged with systemGlyphs, and anything else
 * falls back to a small ring. knownSymbol answers from the same prefix test and table, so it
 * agrees with paintSymbol on which names get a real glyph, and paintSymbol brackets all drawing
 * with save and restore so no pen, brush or composition mode reaches the caller.
 */
#include "Tovik_Welmo/common/ui/Symbols.hpp"

#include "Tovik_Welmo/common/ui/SystemSymbols.hpp"

#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <array>
#include <map>

namespace welmo {

namespace {

// Prefix shared by isGauge and gaugeShare; everything after it is read as the percentage.
constexpr const char* kGauge = "gauge.with.dots.needle.";

bool isGauge(const std::string& name) {
    // rfind from position 0 can only match at the start, so this is a prefix test that never finds
    // the prefix further into the name.
    return name.rfind(kGauge, 0) == 0;
}

// "gauge.with.dots.needle.67percent" → 0.67.
qreal gaugeShare(const std::string& name) {
    // The leading digits of the rest give the percent and the first non-digit ends it: "50percent"
    // gives 50, and "percent" with no digits gives 0.
    std::string rest = name.substr(std::char_traits<char>::length(kGauge));
    int percent = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') {
            break;
        }
        percent = percent * 10 + (c - '0');
    }
    // Clamping makes "150percent" draw as 1.0, the needle at the far end of the scale.
    return qBound(0, percent, 100) / 100.0;
}

// Round caps and joins keep stroke ends and corners soft at the small sizes these symbols are
// drawn at.
QPen linePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A point on the circle around c at the angle in degrees, counted anticlockwise from the right.
QPointF onCircle(QPointF c, qreal r, qreal degrees) {
    qreal a = qDegreesToRadians(degrees);
    // The y term is subtracted because screen y grows downward, so 90° lands straight above the
    // centre.
    return {c.x() + r * qCos(a), c.y() - r * qSin(a)};
}

// A ring inset by half its stroke so its outer edge meets the square of the smaller side, five
// dots on an inner circle, a needle and a hub; share runs from 0 to 1 over the same 270° sweep as
// the dots.
void gauge(QPainter& p, const QRectF& b, const QColor& color, qreal share) {
    qreal side = qMin(b.width(), b.height());
    qreal stroke = side * 0.1;
    QPointF c = b.center();
    qreal r = side / 2 - stroke / 2;
    p.setPen(linePen(color, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    // Dots on the upper three quarters, from lower left (225°) to lower right (-45°).
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Five dots 67.5° apart sit at 225°, 157.5°, 90°, 22.5° and -45°, both ends of the 270° sweep
    // included.
    for (int i = 0; i < 5; ++i) {
        p.drawEllipse(onCircle(c, r * 0.66, 225 - i * 67.5), stroke * 0.55, stroke * 0.55);
    }
    // The needle turns clockwise from 225°: share 0.5 gives 225 − 135 = 90°, straight up, and
    // share 1 gives -45°, on the last dot.
    QPointF tip = onCircle(c, r * 0.62, 225 - share * 270);
    p.setPen(linePen(color, stroke));
    p.drawLine(c, tip);
    p.setPen(Qt::NoPen);
    // The hub comes after the needle so it covers the needle's root at the centre.
    p.drawEllipse(c, stroke * 1.1, stroke * 1.1);
}

void warningTriangle(QPainter& p, const QRectF& b, const QColor& color) {
    qreal side = qMin(b.width(), b.height());
    // A centred square of the smaller side, so the triangle keeps its shape in a wide box.
    QRectF box(b.center().x() - side / 2, b.center().y() - side / 2, side, side);
    QPainterPath tri;
    tri.moveTo(box.center().x(), box.top() + side * 0.05);
    tri.lineTo(box.right(), box.bottom() - side * 0.05);
    tri.lineTo(box.left(), box.bottom() - side * 0.05);
    tri.closeSubpath();
    QPainterPath mark;
    qreal w = side * 0.12;
    mark.addRoundedRect(QRectF(box.center().x() - w / 2, box.top() + side * 0.35, w, side * 0.33), w / 2,
                        w / 2);
    mark.addEllipse(QPointF(box.center().x(), box.bottom() - side * 0.2), w * 0.6, w * 0.6);
    p.setPen(linePen(color, side * 0.08));
    p.setBrush(color);
    // Subtracting the bar and dot leaves them as holes in the filled triangle; the pen also
    // strokes the holes' edges, so they come out narrower than the mark rects.
    p.drawPath(tri.subtracted(mark));
}

void memoryChip(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    qreal stroke = s * 0.09;
    // The body is 0.9 by 0.52 of the side, wider than tall; symbolSize gives this name a box 1.1
    // times as wide to hold it.
    QRectF body(b.center().x() - s * 0.45, b.center().y() - s * 0.26, s * 0.9, s * 0.52);
    p.setPen(linePen(color, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, stroke, stroke);
    // Four pins above and four below, each in the middle of a quarter of the body: at 1/8, 3/8,
    // 5/8 and 7/8 of its width.
    for (int i = 0; i < 4; ++i) {
        qreal x = body.left() + body.width() * (i + 0.5) / 4;
        p.drawLine(QPointF(x, body.top() - s * 0.13), QPointF(x, body.top()));
        p.drawLine(QPointF(x, body.bottom()), QPointF(x, body.bottom() + s * 0.13));
    }
}

void thermometer(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    qreal stroke = s * 0.09;
    qreal tube = s * 0.24;
    QPointF bulb(b.center().x(), b.bottom() - s * 0.2);
    // The stem runs from 0.05 to 0.75 of the side below the top, and the bulb's centre sits 0.2
    // above the bottom, so the bulb overlaps the stem's lower end.
    QRectF stem(b.center().x() - tube / 2, b.top() + s * 0.05, tube, s * 0.7);
    p.setPen(linePen(color, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(stem, tube / 2, tube / 2);
    p.setBrush(color);
    p.drawEllipse(bulb, s * 0.18, s * 0.18);
    // The medium mark: mercury up to half of the stem.
    p.drawLine(QPointF(bulb.x(), bulb.y()), QPointF(bulb.x(), stem.center().y()));
}

void internalDrive(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    qreal stroke = s * 0.09;
    // externaldrive shares this drawing through the table: a rounded body, a dividing line just
    // below its middle and a filled light at the lower right.
    QRectF body(b.center().x() - s * 0.48, b.center().y() - s * 0.28, s * 0.96, s * 0.56);
    p.setPen(linePen(color, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, s * 0.12, s * 0.12);
    p.drawLine(QPointF(body.left(), body.center().y() + s * 0.04),
               QPointF(body.right(), body.center().y() + s * 0.04));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(body.right() - s * 0.16, body.bottom() - s * 0.13), stroke * 0.8, stroke * 0.8);
}

void arrowsUpDown(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    qreal stroke = s * 0.1;
    p.setPen(linePen(color, stroke));
    // Both shafts span 0.84 of the side, the up arrow left of centre and the down arrow right of
    // it; each head is two strokes reaching 0.2 of the side back from the shaft's end in x and y.
    qreal top = b.center().y() - s * 0.42;
    qreal bottom = b.center().y() + s * 0.42;
    qreal head = s * 0.2;
    qreal up = b.center().x() - s * 0.2;
    qreal down = b.center().x() + s * 0.2;
    p.drawLine(QPointF(up, bottom), QPointF(up, top));
    p.drawLine(QPointF(up - head, top + head), QPointF(up, top));
    p.drawLine(QPointF(up + head, top + head), QPointF(up, top));
    p.drawLine(QPointF(down, top), QPointF(down, bottom));
    p.drawLine(QPointF(down - head, bottom - head), QPointF(down, bottom));
    p.drawLine(QPointF(down + head, bottom - head), QPointF(down, bottom));
}

void bolt(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    QPointF o(b.center().x() - s / 2, b.center().y() - s / 2);
    // The bolt's corners in unit coordinates of the centred square, scaled by s below; it is drawn
    // as an outline, not filled.
    const std::array<QPointF, 6> shape{QPointF(0.58, 0.02), QPointF(0.18, 0.56), QPointF(0.48, 0.56),
                                       QPointF(0.40, 0.98), QPointF(0.82, 0.42), QPointF(0.52, 0.42)};
    QPolygonF poly;
    for (const auto& pt : shape) {
        poly << QPointF(o.x() + pt.x() * s, o.y() + pt.y() * s);
    }
    p.setPen(linePen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(poly);
}

QPainterPath heartPath(const QRectF& b) {
    qreal s = qMin(b.width(), b.height());
    qreal x = b.center().x() - s / 2;
    qreal y = b.center().y() - s / 2;
    QPainterPath path;
    path.moveTo(x + s * 0.5, y + s * 0.9);
    // From the bottom point two curves per side climb to the lobes and meet at the notch (0.5,
    // 0.28); the right half mirrors the left about x = 0.5.
    path.cubicTo(x + s * 0.05, y + s * 0.6, x - s * 0.02, y + s * 0.3, x + s * 0.2, y + s * 0.15);
    path.cubicTo(x + s * 0.35, y + s * 0.05, x + s * 0.48, y + s * 0.17, x + s * 0.5, y + s * 0.28);
    path.cubicTo(x + s * 0.52, y + s * 0.17, x + s * 0.65, y + s * 0.05, x + s * 0.8, y + s * 0.15);
    path.cubicTo(x + s * 1.02, y + s * 0.3, x + s * 0.95, y + s * 0.6, x + s * 0.5, y + s * 0.9);
    return path;
}

void heart(QPainter& p, const QRectF& b, const QColor& color) {
    p.setPen(linePen(color, qMin(b.width(), b.height()) * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawPath(heartPath(b));
}

void heartFilled(QPainter& p, const QRectF& b, const QColor& color) {
    // The filled heart is edged with a thinner pen, 0.06 of the side against heart's 0.09.
    p.setPen(linePen(color, qMin(b.width(), b.height()) * 0.06));
    p.setBrush(color);
    p.drawPath(heartPath(b));
}

void chevron(QPainter& p, const QRectF& b, const QColor& color, qreal direction) {
    qreal s = qMin(b.width(), b.height());
    QPointF c = b.center();
    p.setPen(linePen(color, s * 0.13));
    // direction 1 puts the vertex 0.16 of the side left of centre and both ends 0.14 right of it,
    // so the chevron points left; -1 mirrors it to point right.
    p.drawLine(QPointF(c.x() + direction * s * 0.14, c.y() - s * 0.34),
               QPointF(c.x() - direction * s * 0.16, c.y()));
    p.drawLine(QPointF(c.x() - direction * s * 0.16, c.y()),
               QPointF(c.x() + direction * s * 0.14, c.y() + s * 0.34));
}

void checkmarkCircleFilled(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    QPointF c = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, s * 0.45, s * 0.45);
    // The tick is cut out of the disc.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(linePen(Qt::black, s * 0.1));
    p.drawLine(QPointF(c.x() - s * 0.2, c.y() + s * 0.01), QPointF(c.x() - s * 0.05, c.y() + s * 0.16));
    p.drawLine(QPointF(c.x() - s * 0.05, c.y() + s * 0.16), QPointF(c.x() + s * 0.21, c.y() - s * 0.15));
}

void circleDashed(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    QPen pen = linePen(color, s * 0.08);
    // QPen dash lengths are in pen widths: 2.2 widths on, 1.6 off. Flat caps, because round caps
    // would add half a width at each dash end and shrink the gaps.
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({2.2, 1.6});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.center(), s * 0.42, s * 0.42);
}

void questionmarkCircle(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    QPointF c = b.center();
    p.setPen(linePen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.44, s * 0.44);
    QPainterPath hook;
    // The hook goes from the upper left over the top and down to just below the centre; the dot
    // below it sits 0.25 of the side under the centre.
    hook.moveTo(c.x() - s * 0.14, c.y() - s * 0.1);
    hook.cubicTo(c.x() - s * 0.14, c.y() - s * 0.3, c.x() + s * 0.16, c.y() - s * 0.3, c.x() + s * 0.15,
                 c.y() - s * 0.1);
    hook.cubicTo(c.x() + s * 0.14, c.y() + s * 0.02, c.x(), c.y() + s * 0.02, c.x(), c.y() + s * 0.12);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(c.x(), c.y() + s * 0.25), s * 0.05, s * 0.05);
}

void flame(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    qreal x = b.center().x() - s / 2;
    qreal y = b.center().y() - s / 2;
    QPainterPath path;
    // A filled flame from the bottom middle: up the left side to a small side tongue at (0.35,
    // 0.3), on to the tip at (0.5, 0.05), and round the right side back to the start.
    path.moveTo(x + s * 0.5, y + s * 0.95);
    path.cubicTo(x + s * 0.15, y + s * 0.95, x + s * 0.1, y + s * 0.55, x + s * 0.35, y + s * 0.3);
    path.cubicTo(x + s * 0.4, y + s * 0.45, x + s * 0.45, y + s * 0.45, x + s * 0.5, y + s * 0.05);
    path.cubicTo(x + s * 0.8, y + s * 0.3, x + s * 0.9, y + s * 0.6, x + s * 0.8, y + s * 0.8);
    path.cubicTo(x + s * 0.72, y + s * 0.92, x + s * 0.62, y + s * 0.95, x + s * 0.5, y + s * 0.95);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

void xmarkCircle(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    QPointF c = b.center();
    p.setPen(linePen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.44, s * 0.44);
    p.drawLine(QPointF(c.x() - s * 0.15, c.y() - s * 0.15), QPointF(c.x() + s * 0.15, c.y() + s * 0.15));
    p.drawLine(QPointF(c.x() - s * 0.15, c.y() + s * 0.15), QPointF(c.x() + s * 0.15, c.y() - s * 0.15));
}

void cpu(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    qreal stroke = s * 0.08;
    QRectF body(b.center().x() - s * 0.33, b.center().y() - s * 0.33, s * 0.66, s * 0.66);
    p.setPen(linePen(color, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, stroke * 1.5, stroke * 1.5);
    // The inner die is inset 0.16 of the side on every edge, leaving a 0.34 square inside the 0.66
    // body.
    p.drawRect(body.adjusted(s * 0.16, s * 0.16, -s * 0.16, -s * 0.16));
    // Three pins on each edge at 1/4, 1/2 and 3/4 of the body, each 0.14 of the side long.
    for (int i = 0; i < 3; ++i) {
        qreal t = body.left() + body.width() * (i + 1) / 4;
        qreal u = body.top() + body.height() * (i + 1) / 4;
        p.drawLine(QPointF(t, body.top() - s * 0.14), QPointF(t, body.top()));
        p.drawLine(QPointF(t, body.bottom()), QPointF(t, body.bottom() + s * 0.14));
        p.drawLine(QPointF(body.left() - s * 0.14, u), QPointF(body.left(), u));
        p.drawLine(QPointF(body.right(), u), QPointF(body.right() + s * 0.14, u));
    }
}

// Four-pointed stars: a large one and two small ones above it.
void sparkles(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = qMin(b.width(), b.height());
    // Each edge of a star is a quadratic curve whose control point is the star's own centre, which
    // pulls the edges inward into four concave points.
    auto star = [&](QPointF c, qreal r) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c, QPointF(c.x() + r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() + r));
        path.quadTo(c, QPointF(c.x() - r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() - r));
        p.drawPath(path);
    };
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPointF o = b.center();
    star(QPointF(o.x() - s * 0.1, o.y() + s * 0.12), s * 0.36);
    star(QPointF(o.x() + s * 0.28, o.y() - s * 0.28), s * 0.18);
    star(QPointF(o.x() + s * 0.32, o.y() + s * 0.3), s * 0.12);
}

// The editing symbols of lists: add, remove, duplicate, and remove in a circle.
void plusMinus(QPainter& p, const QRectF& b, const QColor& color, bool plus, qreal reach) {
    qreal side = qMin(b.width(), b.height());
    QPointF c = b.center();
    p.setPen(linePen(color, side * 0.1));
    p.drawLine(QPointF(c.x() - side * reach, c.y()), QPointF(c.x() + side * reach, c.y()));
    if (plus) {
        p.drawLine(QPointF(c.x(), c.y() - side * reach), QPointF(c.x(), c.y() + side * reach));
    }
}

void duplicateSquares(QPainter& p, const QRectF& b, const QColor& color) {
    qreal side = qMin(b.width(), b.height());
    QPointF c = b.center();
    p.setPen(linePen(color, side * 0.08));
    p.setBrush(Qt::NoBrush);
    qreal s = side * 0.6;
    p.drawRoundedRect(QRectF(c.x() - side * 0.42, c.y() - side * 0.42, s, s), side * 0.1, side * 0.1);
    QRectF front(c.x() - side * 0.18, c.y() - side * 0.18, s, s);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(front, side * 0.1, side * 0.1);
    // The plus is sized from the front square, not the whole box: that square is 0.6 of the side,
    // so reach 0.16 gives half bars of about 0.1 of the side.
    plusMinus(p, front, color, true, 0.16);
}

void minusCircle(QPainter& p, const QRectF& b, const QColor& color) {
    qreal side = qMin(b.width(), b.height());
    p.setPen(linePen(color, side * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.center(), side * 0.42, side * 0.42);
    // Reach 0.2 keeps the bar well inside the ring of radius 0.42.
    plusMinus(p, b, color, false, 0.2);
}

using Painter = void (*)(QPainter&, const QRectF&, const QColor&);

// Every symbol the views name, by name: the one place where the glyphs are chosen.
const std::map<std::string, Painter, std::less<>>& glyphs() {
    // Left non-const so the one-time merge below can add to it. Captureless lambdas convert to the
    // Painter pointer, which lets the chevrons and bars bind their extra argument in place.
    static std::map<std::string, Painter, std::less<>> table{
        {"exclamationmark.triangle.fill", warningTriangle},
        {"memorychip", memoryChip},
        {"thermometer.medium", thermometer},
        {"internaldrive", internalDrive},
        {"externaldrive", internalDrive},
        {"arrow.up.arrow.down", arrowsUpDown},
        {"bolt", bolt},
        {"heart", heart},
        {"heart.fill", heartFilled},
        {"cpu", cpu},
        {"chevron.left", [](QPainter& p, const QRectF& b, const QColor& c) { chevron(p, b, c, 1); }},
        {"chevron.right", [](QPainter& p, const QRectF& b, const QColor& c) { chevron(p, b, c, -1); }},
        {"checkmark.circle.fill", checkmarkCircleFilled},
        {"circle.dashed", circleDashed},
        {"questionmark.circle", questionmarkCircle},
        {"flame", flame},
        {"xmark.circle", xmarkCircle},
        {"sparkles", sparkles},
        {"plus", [](QPainter& p, const QRectF& b, const QColor& c) { plusMinus(p, b, c, true, 0.34); }},
        {"minus", [](QPainter& p, const QRectF& b, const QColor& c) { plusMinus(p, b, c, false, 0.34); }},
        {"plus.square.on.square", duplicateSquares},
        {"minus.circle", minusCircle},
    };
    // A function-local static is initialised only on the first call, so the system glyphs are
    // merged once; insert keeps an existing key, so a name in both tables draws with the entry
    // above.
    static const bool withSystem = [] {
        table.insert(systemGlyphs().begin(), systemGlyphs().end());
        return true;
    }();
    (void)withSystem;
    return table;
}

} // namespace

bool knownSymbol(const std::string& name) {
    // Any name with the gauge prefix counts as known whatever follows it, since gaugeShare reads a
    // missing number as 0.
    return isGauge(name) || glyphs().count(name) != 0;
}

QSizeF symbolSize(const std::string& name, qreal pointSize) {
    // The side is 1.15 times the point size: 12 pt text gives a 13.8 square, and the chip and the
    // two drives a 15.18 by 13.8 box.
    qreal side = pointSize * 1.15;
    if (name == "memorychip" || name == "internaldrive" || name == "externaldrive") {
        return {side * 1.1, side};
    }
    return {side, side};
}

void paintSymbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color) {
    p.save();
    // Antialiasing is set inside the saved state, so it ends with the restore.
    p.setRenderHint(QPainter::Antialiasing);
    if (isGauge(name)) {
        gauge(p, box, color, gaugeShare(name));
    } else if (auto glyph = glyphs().find(name); glyph != glyphs().end()) {
        glyph->second(p, box, color);
    } else {
        // A ring of 0.3 of the smaller side, stroked 0.09 of it, so a name missing from the table
        // still shows a mark.
        qreal r = qMin(box.width(), box.height()) * 0.3;
        p.setPen(linePen(color, r * 0.3));
        p.drawEllipse(box.center(), r, r);
    }
    p.restore();
}

} // namespace welmo
