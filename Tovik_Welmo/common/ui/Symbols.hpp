#pragma once
// The small line symbols of the menu-bar labels, drawn with the painter by name. Their names are
// those the labels store ("memorychip", "gauge.with.dots.needle.50percent", …).

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <string>

namespace welmo {

// The size of a symbol beside text of the given point size.
QSizeF symbolSize(const std::string& name, qreal pointSize);

// Draws the symbol centred in `box`; an unknown name draws a small circle, so a missing symbol shows.
void paintSymbol(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color);

// True for the names paintSymbol knows.
bool knownSymbol(const std::string& name);

} // namespace welmo
