#pragma once
// The rendition of a cell: colours and the SGR style flags.

#include "term/engine/Color.hpp"

#include <cstdint>

namespace welmo::term {

// One bit per SGR style; the order is the order of their SGR numbers 1, 2, 3, 4, 5, 7, 8, 9.
enum Style : uint8_t {
    Bold = 1 << 0,
    Dim = 1 << 1,
    Italic = 1 << 2,
    Underline = 1 << 3,
    Blink = 1 << 4,
    Inverse = 1 << 5,
    Invisible = 1 << 6,
    CrossedOut = 1 << 7,
};

struct Attribute {
    Color foreground;
    Color background;
    uint8_t style = 0;

    bool has(Style s) const { return (style & s) != 0; }
    friend bool operator==(const Attribute& a, const Attribute& b) {
        return a.foreground == b.foreground && a.background == b.background && a.style == b.style;
    }
};

} // namespace welmo::term
