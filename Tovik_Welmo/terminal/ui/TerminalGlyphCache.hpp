#pragma once
// The glyphs of terminal cells, shaped once per text and style and kept: a cell then costs a
// lookup and two array entries when it is drawn, never a string or a shaping pass. Text the font
// lacks (CJK, emoji) is shaped with Qt's font fallback once, and its font kept beside the others.

#include <QFont>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace welmo {

class TerminalGlyphCache {
  public:
    // Bold and italic, as bits of the variant.
    enum Variant : uint8_t { regular = 0, bold = 1, italic = 2 };

    struct Glyph {
        uint16_t font = 0; // index into fonts()
        quint32 index = 0;
        float dx = 0; // from the cell's left edge
        float dy = 0; // from the baseline
    };
    struct Entry {
        std::vector<Glyph> glyphs; // empty for a blank
    };

    explicit TerminalGlyphCache(const QFont& font);

    const QFont& font() const { return fonts_[0]; }
    const QRawFont& rawFont(uint16_t index) const { return raw_[index]; }

    // One code point in a variant.
    const Entry& glyphs(char32_t code, uint8_t variant);
    // A cluster of code points (a base with marks).
    const Entry& glyphs(std::u32string_view cluster, uint8_t variant);

    size_t size() const { return ascii_.size() + codes_.size() + clusters_.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u32string_view s) const { return std::hash<std::u32string_view>()(s); }
    };
    Entry shape(const QString& text, uint8_t variant);
    uint16_t slotOf(const QRawFont& font);

    std::array<QFont, 4> fonts_;
    std::vector<QRawFont> raw_;
    std::array<std::array<Entry, 128>, 4> asciiEntries_;
    std::array<std::array<bool, 128>, 4> asciiKnown_{};
    std::vector<int> ascii_; // only its size matters: entries shaped so far
    std::unordered_map<uint64_t, Entry> codes_;
    std::array<std::unordered_map<std::u32string, Entry, Hash, std::equal_to<>>, 4> clustersByVariant_;
    std::vector<int> clusters_;
};

} // namespace welmo
