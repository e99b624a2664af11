#pragma once
// The line symbols of the system page's rows (battery, network kinds, zombies, uptime, fans), drawn
// with the painter; Symbols looks them up beside its own.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <map>
#include <string>

namespace welmo {

using SymbolPainter = void (*)(QPainter&, const QRectF&, const QColor&);

const std::map<std::string, SymbolPainter, std::less<>>& systemGlyphs();

} // namespace welmo
