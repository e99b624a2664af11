/*
 * Shapes a cell's text once with QTextLayout in one of four fonts and keeps the resulting glyph
 * list. ASCII entries live in fixed arrays per variant, other code points in one map keyed by code
 * and variant, and clusters in one map per variant. Each shaped run's raw font, fallback fonts
 * included, is stored once in raw_, and every glyph refers to it by slot.
 */
#include "Tovik_Welmo/terminal/ui/TerminalGlyphCache.hpp"

#include <QGlyphRun>
#include <QTextLayout>

namespace welmo {

TerminalGlyphCache::TerminalGlyphCache(const QFont& font) {
    // Variants 0 to 3 cover every bold and italic pair, taken from the variant's bits: 1 is bold,
    // 2 is italic, 3 is bold italic.
    for (uint8_t v = 0; v < 4; ++v) {
        QFont f = font;
        f.setBold((v & bold) != 0);
        f.setItalic((v & italic) != 0);
        f.setKerning(false);
        f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferDefault | QFont::NoSubpixelAntialias));
        fonts_[v] = f;
    }
}

uint16_t TerminalGlyphCache::slotOf(const QRawFont& font) {
    // A font met again gets its old slot, so glyphs shaped with the same font share one index.
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (raw_[i] == font) {
            return uint16_t(i);
        }
    }
    raw_.push_back(font);
    return uint16_t(raw_.size() - 1);
}

TerminalGlyphCache::Entry TerminalGlyphCache::shape(const QString& text, uint8_t variant) {
    Entry entry;
    // Only the low two bits of the variant pick the font, so any higher bits are ignored.
    QTextLayout layout(text, fonts_[variant & 3]);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) {
        return entry;
    }
    // Run positions lie on the baseline, one ascent below the line's top, so subtracting the
    // ascent makes dy relative to the baseline: a y of 12 with an ascent of 12 gives a dy of 0.
    const double ascent = line.ascent();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        uint16_t slot = slotOf(run.rawFont());
        auto indexes = run.glyphIndexes();
        auto positions = run.positions();
        // Only as many glyphs as the shorter of the two lists are kept.
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            entry.glyphs.push_back(
                {slot, indexes[i], float(positions[i].x()), float(positions[i].y() - ascent)});
        }
    }
    return entry;
}

const TerminalGlyphCache::Entry& TerminalGlyphCache::glyphs(char32_t code, uint8_t variant) {
    variant &= 3;
    // Control codes, space and DEL get an empty entry without a shaping pass. Each slot is filled
    // at most once, and ascii_ grows by one each time for size().
    if (code < 128) {
        if (!asciiKnown_[variant][code]) {
            asciiEntries_[variant][code] =
                code > 32 && code < 127 ? shape(QString(QChar(char16_t(code))), variant) : Entry{};
            asciiKnown_[variant][code] = true;
            ascii_.push_back(0);
        }
        return asciiEntries_[variant][code];
    }
    // The code point fills the low 32 bits and the variant sits above them, so one map serves all
    // four variants.
    uint64_t key = uint64_t(code) | uint64_t(variant) << 32;
    auto it = codes_.find(key);
    if (it == codes_.end()) {
        char32_t one[1] = {code};
        it = codes_.emplace(key, shape(QString::fromUcs4(one, 1), variant)).first;
    }
    return it->second;
}

const TerminalGlyphCache::Entry& TerminalGlyphCache::glyphs(std::u32string_view cluster, uint8_t variant) {
    variant &= 3;
    auto& map = clustersByVariant_[variant];
    // The transparent hash finds a view without building a string; a string is built only on
    // insert.
    auto it = map.find(cluster);
    if (it == map.end()) {
        it = map.emplace(std::u32string(cluster),
                         shape(QString::fromUcs4(cluster.data(), qsizetype(cluster.size())), variant))
                 .first;
        clusters_.push_back(0);
    }
    return it->second;
}

} // namespace welmo
