/*
 * Classifies a code point with ICU into a display width and a joining class, and decides whether a
 * code point continues the grapheme cluster of the one before it. Results for code points below
 * 0x30000 are computed once and kept in a process-wide table of atomic bytes. Two threads that
 * race on the same entry only compute the same answer twice.
 */
#include "term/engine/CharWidth.hpp"

#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <memory>

namespace welmo::term {
namespace {

// Grapheme break classes are checked first. Marks, joiners, vowel and trailing jamo take no
// column; regional indicators and leading or syllable jamo take two. Everything else falls back to
// East Asian width, where emoji presentation also counts as wide.
CharInfo compute(char32_t c) {
    auto cp = UChar32(c);
    int gcb = u_getIntPropertyValue(cp, UCHAR_GRAPHEME_CLUSTER_BREAK);
    switch (gcb) {
    case U_GCB_EXTEND:
        return {0, Joining::Extend};
    case U_GCB_ZWJ:
        return {0, Joining::Zwj};
    case U_GCB_SPACING_MARK:
        return {0, Joining::Spacing};
    case U_GCB_REGIONAL_INDICATOR:
        return {2, Joining::Regional};
    case U_GCB_L:
        return {2, Joining::HangulL};
    case U_GCB_V:
        return {0, Joining::HangulV};
    case U_GCB_T:
        return {0, Joining::HangulT};
    case U_GCB_LV:
        return {2, Joining::HangulLV};
    case U_GCB_LVT:
        return {2, Joining::HangulLVT};
    case U_GCB_CONTROL:
        return {0, Joining::Control};
    default:
        break;
    }
    int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    bool wide = eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH || u_hasBinaryProperty(cp, UCHAR_EMOJI_PRESENTATION);
    if (u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC)) {
        return {uint8_t(wide ? 2 : 1), Joining::Pictograph};
    }
    return {uint8_t(wide ? 2 : 1), Joining::Base};
}

// Planes 0-2 hold every character in common use; a byte per code point, filled on first sight.
constexpr char32_t kCached = 0x30000;
constexpr uint8_t kUnknown = 0xFF;

struct Cache {
    std::unique_ptr<std::atomic<uint8_t>[]> entries{new std::atomic<uint8_t>[kCached]};
    Cache() {
        for (char32_t i = 0; i < kCached; ++i) {
            // Every entry starts unknown. A packed value keeps the width (at most 2) in the high
            // nibble, so it can never equal 0xFF.
            entries[i].store(kUnknown, std::memory_order_relaxed);
        }
    }
};

// The width goes in the high nibble and the joining class in the low one, so the class must fit in
// four bits.
uint8_t pack(CharInfo info) { return uint8_t(info.width << 4 | uint8_t(info.joining)); }
CharInfo unpack(uint8_t v) { return {uint8_t(v >> 4), Joining(v & 0x0F)}; }

} // namespace

CharInfo charInfo(char32_t c) {
    // Printable ASCII skips both ICU and the cache.
    if (c >= 0x20 && c < 0x7F) {
        return {1, Joining::Base};
    }
    if (c >= kCached) {
        // Values past U+10FFFF count as one-column base characters; planes 3 to 16 are computed on
        // every call.
        return c > 0x10FFFF ? CharInfo{1, Joining::Base} : compute(c);
    }
    // A function-local static, so the table is built once, on the first call that reaches it.
    static Cache cache;
    uint8_t v = cache.entries[c].load(std::memory_order_relaxed);
    if (v == kUnknown) {
        v = pack(compute(c));
        cache.entries[c].store(v, std::memory_order_relaxed);
    }
    return unpack(v);
}

bool joinsCluster(char32_t last, int regionalCount, char32_t next) {
    Joining a = charInfo(last).joining;
    Joining b = charInfo(next).joining;
    switch (b) {
    case Joining::Extend:
    case Joining::Zwj:
    case Joining::Spacing:
        return true;
    case Joining::Regional:
        // Regional indicators pair up. With regionalCount 1 the second one joins; with
        // regionalCount 2 the third starts a new cluster.
        return a == Joining::Regional && regionalCount % 2 == 1;
    case Joining::Pictograph:
        // A pictograph joins only after a zero-width joiner, which keeps emoji joiner sequences in
        // one cell.
        return a == Joining::Zwj;
    case Joining::HangulV:
        return a == Joining::HangulL || a == Joining::HangulV || a == Joining::HangulLV;
    case Joining::HangulT:
        return a == Joining::HangulV || a == Joining::HangulT || a == Joining::HangulLV ||
               a == Joining::HangulLVT;
    case Joining::HangulL:
    case Joining::HangulLV:
    case Joining::HangulLVT:
        return a == Joining::HangulL;
    default:
        return false;
    }
}

} // namespace welmo::term
