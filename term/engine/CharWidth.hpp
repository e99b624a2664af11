#pragma once
// Display width and grapheme joining of code points, from ICU's East-Asian width, emoji presentation
// and grapheme-cluster-break properties (cached per code point).

#include <cstdint>

namespace welmo::term {

// Grapheme-cluster-break classes the engine distinguishes when it joins code points into cells.
enum class Joining : uint8_t {
    Base,       // starts a new cluster
    Extend,     // combining marks, variation selectors, emoji modifiers: join the previous cluster
    Zwj,        // zero-width joiner: joins, and lets a following pictograph join too
    Spacing,    // spacing marks: join
    Regional,   // regional indicator: pairs into a flag
    Pictograph, // extended pictographic: joins after a ZWJ
    HangulL,
    HangulV,
    HangulT,
    HangulLV,
    HangulLVT,
    Control, // format and other zero-width characters that never print on their own
};

struct CharInfo {
    uint8_t width; // 1 or 2 for a base; 0 for the joining classes
    Joining joining;
};

CharInfo charInfo(char32_t c);

// Whether `next` continues the cluster whose last code point is `last` (and that holds
// `regionalCount` regional indicators).
bool joinsCluster(char32_t last, int regionalCount, char32_t next);

} // namespace welmo::term
