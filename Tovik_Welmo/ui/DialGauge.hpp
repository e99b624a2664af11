#pragma once
// The half-ring gauge of one dial: green, orange and red zones from its thresholds, eleven ticks,
// the needle at its value and the hub, painted into a drawing area (128 × 70 points on the panel).

#include "Tovik_Welmo/model/LoadDialsModel.hpp"
#include "Tovik_Welmo/ui/PanelTheme.hpp"

#include <QPainter>
#include <QRectF>

namespace welmo {

void paintDialGauge(QPainter& painter, const QRectF& area, const Dial& dial, const Theme& theme);

} // namespace welmo
