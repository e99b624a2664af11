#pragma once
// The half-ring gauge of one dial: green, orange and red zones from its thresholds, eleven ticks,
// the needle at its value and the hub, painted into a drawing area (128 × 70 points on the panel).
// The scale (zones and ticks) depends only on the thresholds, so a view may keep it as a picture
// and paint only the needle over it for each new value.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/LoadDialsModel.hpp"

#include <QPainter>
#include <QPixmap>
#include <QRectF>

namespace welmo {

void paintDialScale(QPainter& painter, const QRectF& area, const Dial& dial, const Theme& theme);
void paintDialNeedle(QPainter& painter, const QRectF& area, const Dial& dial, const Theme& theme);

// The scale as a transparent picture of the area's size at a device pixel ratio.
QPixmap dialScalePicture(const QSizeF& area, const Dial& dial, const Theme& theme, qreal ratio);

} // namespace welmo
