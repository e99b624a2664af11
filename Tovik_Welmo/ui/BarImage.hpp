#pragma once
// The picture of a menu-bar label: the gauge of the load level and the label's parts side by side,
// 20 points high, drawn in one colour at the screen's scale. A tray draws no template images, so
// the colour follows the desktop's light or dark appearance instead.

#include "Tovik_Welmo/model/BarLabel.hpp"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <optional>
#include <vector>

namespace welmo {

inline constexpr qreal kBarHeight = 20;

// The gauge of the level (none: no gauge) and the parts, left to right, 7 points apart.
QImage renderBarImage(std::optional<LoadLevel> level, const std::vector<BarPart>& parts, qreal scale,
                      const QColor& color);

// Any label: its symbol alone, its text beside its symbol, or its image.
QImage renderLabel(const BarLabel& label, qreal scale, const QColor& color);

// The primary screen's scale, 2.0 without a screen.
qreal screenScale();

// Black on a light desktop, the desktop's light text colour on a dark one.
QColor barForeground(const QPalette& palette);

} // namespace welmo
