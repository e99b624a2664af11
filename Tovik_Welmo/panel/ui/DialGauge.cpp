/*
 * Paints one dial from the geometry that dialGauge computes for the drawing area's size.
 * paintDialScale draws the coloured zone arcs and the ticks, and paintDialNeedle draws the needle
 * and the hub. Both shift the geometry's points by the area's top-left corner and restore the
 * painter afterwards. dialScalePicture renders only the scale into a transparent pixmap, which a
 * view can keep between values.
 */
#include "Tovik_Welmo/panel/ui/DialGauge.hpp"

#include <cmath>

namespace welmo {

namespace {

// The geometry's points are relative to the area's top-left corner.
QPointF at(const QRectF& area, GaugePoint point) {
    return {area.left() + point.x, area.top() + point.y};
}

} // namespace

void paintDialScale(QPainter& p, const QRectF& area, const Dial& dial, const Theme& theme) {
    DialGaugeGeometry g = dialGauge(dial, area.width(), area.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);

    QPointF centre = at(area, g.centre);
    QRectF ring(centre.x() - g.radius, centre.y() - g.radius, 2 * g.radius, 2 * g.radius);
    for (const auto& zone : g.zones) {
        // Empty or reversed zones are skipped, so drawArc always gets a negative span.
        if (zone.toDegrees <= zone.fromDegrees) {
            continue;
        }
        QColor color = theme.color(zone.tint);
        // The zone's opacity scales whatever alpha the theme colour already has.
        color.setAlphaF(color.alphaF() * zone.opacity);
        QPen pen(color, DialGaugeGeometry::zoneWidth);
        // Flat caps let neighbouring zones meet end to end without their ends overlapping.
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        // The painter counts angles anticlockwise with y growing upwards: a screen angle a is
        // 360° − a there, and the arc runs clockwise, over the top, from the smaller screen angle.
        p.drawArc(ring, int(std::lround((360 - zone.fromDegrees) * 16)),
                  -int(std::lround((zone.toDegrees - zone.fromDegrees) * 16)));
    }

    p.setPen(QPen(theme.secondary, 1));
    for (const auto& tick : g.ticks) {
        p.drawLine(at(area, tick.from), at(area, tick.to));
    }
    p.restore();
}

void paintDialNeedle(QPainter& p, const QRectF& area, const Dial& dial, const Theme& theme) {
    DialGaugeGeometry g = dialGauge(dial, area.width(), area.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPointF centre = at(area, g.centre);

    QPen needle(theme.primary, DialGaugeGeometry::needleWidth);
    needle.setCapStyle(Qt::RoundCap);
    p.setPen(needle);
    p.drawLine(at(area, g.needle.from), at(area, g.needle.to));

    p.setPen(Qt::NoPen);
    p.setBrush(theme.primary);
    qreal hub = DialGaugeGeometry::hubDiameter / 2;
    p.drawEllipse(centre, hub, hub);
    p.restore();
}

QPixmap dialScalePicture(const QSizeF& area, const Dial& dial, const Theme& theme, qreal ratio) {
    // The pixmap is sized in device pixels, so 128 × 70 at a ratio of 2 is 256 × 140; with the
    // ratio set, painting stays in points.
    QPixmap picture((area * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    // A new QPixmap's contents are undefined, so it is cleared before the scale is painted over
    // it.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    paintDialScale(p, QRectF(QPointF(0, 0), area), dial, theme);
    return picture;
}

} // namespace welmo
