#include "Tovik_Welmo/tray/ui/BarImage.hpp"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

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

QString fontKey(const QFont& font) {
    // Never destroyed: a font must not go after the application and its font cache.
    static auto* kept = new std::vector<std::pair<QFont, QString>>;
    // Equal fonts ask for the same properties, which are all that their keys are made of.
    for (const auto& [known, key] : *kept) {
        if (known == font) {
            return key;
        }
    }
    if (kept->size() >= 4) {
        kept->erase(kept->begin());
    }
    kept->emplace_back(font, font.key());
    return kept->back().second;
}

QPainterPath textOutline(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    QPainterPath path;
    if (!line.isValid()) {
        return path;
    }
    const QString key = fontKey(font);
    auto& outlines = glyphOutlines();
    if (outlines.size() > 1024) {
        outlines.clear();
    }
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const auto glyphs = run.glyphIndexes();
        const auto positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            GlyphKey glyph{key + QLatin1Char('/') + raw.familyName(), glyphs[i]};
            auto it = outlines.find(glyph);
            if (it == outlines.end()) {
                ++gGlyphsRead;
                it = outlines.emplace(std::move(glyph), raw.pathForGlyph(glyphs[i])).first;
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
