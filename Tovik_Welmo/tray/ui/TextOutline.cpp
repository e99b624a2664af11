#include "Tovik_Welmo/tray/ui/BarImage.hpp"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <map>
#include <tuple>

namespace welmo {

namespace {

// Each glyph's outline in each font, read from the font once: reading one runs the font's hinting
// program, many times the cost of the shaping around it.
struct GlyphKey {
    QString font;
    quint32 glyph;
    bool operator<(const GlyphKey& o) const { return std::tie(font, glyph) < std::tie(o.font, o.glyph); }
};
std::map<GlyphKey, QPainterPath>& glyphOutlines() {
    static std::map<GlyphKey, QPainterPath> outlines;
    return outlines;
}
int gGlyphsRead = 0;

} // namespace

QPainterPath textOutline(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    QPainterPath path;
    if (!line.isValid()) {
        return path;
    }
    const QString fontKey = font.key();
    auto& outlines = glyphOutlines();
    if (outlines.size() > 1024) {
        outlines.clear();
    }
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const auto glyphs = run.glyphIndexes();
        const auto positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            GlyphKey key{fontKey + QLatin1Char('/') + raw.familyName(), glyphs[i]};
            auto it = outlines.find(key);
            if (it == outlines.end()) {
                ++gGlyphsRead;
                it = outlines.emplace(std::move(key), raw.pathForGlyph(glyphs[i])).first;
            }
            // On the baseline at y 0, as QPainterPath::addText puts it.
            path.addPath(it->second.translated(positions[i].x(), positions[i].y() - line.ascent()));
        }
    }
    return path;
}

int glyphOutlinesRead() {
    return gGlyphsRead;
}

} // namespace welmo
