/*
 * Draws the system page's symbols with QPainter and hands them out as a name-to-painter table that
 * Symbols merges into its own. Most drawings place their points with at, which maps unit
 * coordinates onto a square of the box's smaller side centred in the box. Every symbol therefore
 * scales with that side and keeps its shape in a box that is not square. The drawings that cut a
 * mark out switch to Clear composition and set SourceOver back themselves before returning.
 */
#include "Tovik_Welmo/common/ui/SystemSymbols.hpp"

#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <initializer_list>
#include <utility>

namespace welmo {

namespace {

// Round caps and joins for every stroke here.
QPen pen(const QColor& color, qreal width) {
    QPen p(color, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

qreal sideOf(const QRectF& b) {
    return qMin(b.width(), b.height());
}

// A square of the symbol's side, centred in the box, in unit coordinates.
QPointF at(const QRectF& b, qreal x, qreal y) {
    qreal s = sideOf(b);
    // Example: a 20 by 10 box has a side of 10 and a square from x 5 to 15, so at(b, 0.5, 0.5) is
    // the box's centre and at(b, 0, 0) is (5, 0).
    return {b.center().x() - s / 2 + x * s, b.center().y() - s / 2 + y * s};
}

// fill is the share of the inner bar's width kept from its left end: 0.75 draws three quarters and
// 1.0 the whole bar.
void battery(QPainter& p, const QRectF& b, const QColor& color, qreal fill, bool withBolt) {
    qreal s = sideOf(b);
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    QRectF body(at(b, 0.04, 0.28), at(b, 0.84, 0.72));
    p.drawRoundedRect(body, s * 0.1, s * 0.1);
    // The terminal nub is a short line to the right of the body.
    p.drawLine(at(b, 0.94, 0.42), at(b, 0.94, 0.58));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QRectF inner = body.adjusted(s * 0.09, s * 0.09, -s * 0.09, -s * 0.09);
    inner.setWidth(inner.width() * fill);
    p.drawRoundedRect(inner, s * 0.04, s * 0.04);
    if (withBolt) {
        QPolygonF bolt;
        // The bolt reaches from 0.22 to 0.78 in y, past the body's 0.28 to 0.72, so it stands out
        // over the outline.
        for (auto [x, y] : std::initializer_list<std::pair<double, double>>{
                 {0.48, 0.22}, {0.34, 0.52}, {0.45, 0.52}, {0.40, 0.78}, {0.56, 0.46}, {0.45, 0.46}}) {
            bolt << at(b, x, y);
        }
        QColor cut = color;
        // The Clear pass wipes a band 0.12 of the side wide along the bolt's outline, opening a
        // gap between the bolt and the fill and body lines; then the bolt is filled normally on
        // top.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(pen(cut, s * 0.12));
        p.drawPolygon(bolt);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(bolt);
    }
}

void batteryFull(QPainter& p, const QRectF& b, const QColor& c) {
    battery(p, b, c, 1.0, true);
}

void batteryThreeQuarters(QPainter& p, const QRectF& b, const QColor& c) {
    battery(p, b, c, 0.75, false);
}

void wifi(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    p.setPen(pen(color, s * 0.09));
    p.setBrush(Qt::NoBrush);
    QPointF base = at(b, 0.5, 0.82);
    for (qreal r : {0.22, 0.42, 0.62}) {
        QRectF arc(base.x() - r * s, base.y() - r * s, 2 * r * s, 2 * r * s);
        // QPainter arc angles are in sixteenths of a degree: each arc starts at 45° and spans 90°,
        // the upper quarter round the base point, at radii of 0.22, 0.42 and 0.62 of the side.
        p.drawArc(arc, 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(base, s * 0.07, s * 0.07);
}

void cableConnector(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at(b, 0.22, 0.08), at(b, 0.78, 0.56)), s * 0.06, s * 0.06);
    // Three short pins hang inside the plug's top edge; below the plug the cable runs down to near
    // the bottom of the square.
    p.drawLine(at(b, 0.38, 0.08), at(b, 0.38, 0.22));
    p.drawLine(at(b, 0.5, 0.08), at(b, 0.5, 0.22));
    p.drawLine(at(b, 0.62, 0.08), at(b, 0.62, 0.22));
    p.drawLine(at(b, 0.5, 0.56), at(b, 0.5, 0.95));
}

void iphone(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at(b, 0.28, 0.04), at(b, 0.72, 0.96)), s * 0.1, s * 0.1);
    p.drawLine(at(b, 0.43, 0.14), at(b, 0.57, 0.14));
}

void boltHorizontal(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    QPolygonF shape;
    for (auto [x, y] : std::initializer_list<std::pair<double, double>>{
             {0.02, 0.5}, {0.56, 0.22}, {0.56, 0.44}, {0.98, 0.5}, {0.44, 0.78}, {0.44, 0.56}}) {
        shape << at(b, x, y);
    }
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(shape);
}

void lockShield(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    QPainterPath shield;
    shield.moveTo(at(b, 0.5, 0.04));
    shield.lineTo(at(b, 0.88, 0.18));
    // The outline goes from the top point to the right shoulder, curves down to the bottom point
    // at 0.96 and back up to the left shoulder, then closes at the top.
    shield.cubicTo(at(b, 0.88, 0.6), at(b, 0.7, 0.84), at(b, 0.5, 0.96));
    shield.cubicTo(at(b, 0.3, 0.84), at(b, 0.12, 0.6), at(b, 0.12, 0.18));
    shield.closeSubpath();
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(at(b, 0.36, 0.46), at(b, 0.64, 0.68)), s * 0.03, s * 0.03);
    p.setPen(pen(color, s * 0.06));
    p.setBrush(Qt::NoBrush);
    // The shackle is the upper half of an ellipse, 0 to 180° in sixteenths, whose lower part lies
    // behind the lock body drawn just before.
    p.drawArc(QRectF(at(b, 0.4, 0.32), at(b, 0.6, 0.56)), 0, 180 * 16);
}

void globe(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    QPointF c = b.center();
    p.setPen(pen(color, s * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.44, s * 0.44);
    // A narrow ellipse of the full height stands for the meridians, and the line after it for the
    // equator.
    p.drawEllipse(c, s * 0.2, s * 0.44);
    p.drawLine(QPointF(c.x() - s * 0.44, c.y()), QPointF(c.x() + s * 0.44, c.y()));
}

void networkSlash(QPainter& p, const QRectF& b, const QColor& color) {
    globe(p, b, color);
    qreal s = sideOf(b);
    p.setPen(pen(color, s * 0.09));
    // The whole globe first, then a diagonal over it from top left to bottom right.
    p.drawLine(at(b, 0.08, 0.08), at(b, 0.92, 0.92));
}

void personBadgeX(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    QPointF c = at(b, 0.44, 0.5);
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.4, s * 0.4);
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.1), s * 0.13, s * 0.13);
    // The shoulders are the arc from 30° to 150°, the upper part of an ellipse just below the
    // head.
    p.drawArc(QRectF(c.x() - s * 0.25, c.y() + s * 0.1, s * 0.5, s * 0.4), 30 * 16, 120 * 16);
    QPointF x = at(b, 0.8, 0.78);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    // The badge disc covers the person's ring where they overlap, and then its cross is wiped out
    // with Clear so the cross shows through.
    p.drawEllipse(x, s * 0.2, s * 0.2);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(pen(color, s * 0.06));
    qreal d = s * 0.08;
    p.drawLine(QPointF(x.x() - d, x.y() - d), QPointF(x.x() + d, x.y() + d));
    p.drawLine(QPointF(x.x() - d, x.y() + d), QPointF(x.x() + d, x.y() - d));
    // SourceOver is set back so drawing that follows paints normally.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void clock(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    QPointF c = b.center();
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.44, s * 0.44);
    p.drawLine(c, QPointF(c.x(), c.y() - s * 0.26));
    p.drawLine(c, QPointF(c.x() + s * 0.18, c.y() + s * 0.1));
}

void fanBlades(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    QPointF c = b.center();
    p.setPen(pen(color, s * 0.07));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        p.save();
        p.translate(c);
        // Each blade is drawn in a frame moved to the centre and turned by 0, 120 or 240 degrees;
        // save and restore undo the turn before the next blade.
        p.rotate(i * 120);
        QPainterPath blade;
        blade.moveTo(0, 0);
        blade.cubicTo(QPointF(s * 0.05, -s * 0.3), QPointF(s * 0.3, -s * 0.45), QPointF(s * 0.36, -s * 0.26));
        blade.cubicTo(QPointF(s * 0.42, -s * 0.1), QPointF(s * 0.2, -s * 0.02), QPointF(0, 0));
        p.drawPath(blade);
        p.restore();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, s * 0.08, s * 0.08);
}

// Four rounded squares, two by two: the services menu.
void squareGrid(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = sideOf(b);
    p.setPen(pen(color, s * 0.08));
    p.setBrush(Qt::NoBrush);
    for (qreal x : {0.1, 0.56}) {
        for (qreal y : {0.1, 0.56}) {
            // Squares of 0.34 at 0.1 and 0.56 leave a 0.12 gap between them and 0.1 at each edge.
            p.drawRoundedRect(QRectF(at(b, x, y), at(b, x + 0.34, y + 0.34)), s * 0.07, s * 0.07);
        }
    }
}

} // namespace

const std::map<std::string, SymbolPainter, std::less<>>& systemGlyphs() {
    // Built once on the first call and never changed afterwards; Symbols copies its entries into
    // its own table.
    static const std::map<std::string, SymbolPainter, std::less<>> table{
        {"battery.100.bolt", batteryFull},
        {"battery.75", batteryThreeQuarters},
        {"wifi", wifi},
        {"cable.connector", cableConnector},
        {"iphone", iphone},
        {"bolt.horizontal", boltHorizontal},
        {"lock.shield", lockShield},
        {"network", globe},
        {"network.slash", networkSlash},
        {"person.crop.circle.badge.xmark", personBadgeX},
        {"clock", clock},
        {"fanblades", fanBlades},
        {"square.grid.2x2", squareGrid},
    };
    return table;
}

} // namespace welmo
