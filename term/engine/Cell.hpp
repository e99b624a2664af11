#pragma once
// One screen cell in 16 bytes: no heap memory, whatever it shows. A grapheme of more than one code
// point lives in the terminal's GraphemeTable and the cell holds its id.

#include "term/engine/Attribute.hpp"

#include <cstdint>

namespace welmo::term {

struct Cell {
    // Marks `code` as an id in the GraphemeTable rather than a code point.
    static constexpr char32_t kClusterBit = 0x80000000u;

    char32_t code = 0; // first code point; 0 for a cell never written (NUL)
    Color foreground;
    Color background;
    uint8_t style = 0;
    uint8_t width = 1; // 0 for the second half of a wide character
    uint16_t link = 0; // hyperlink id (OSC 8), 0 for none

    Attribute attribute() const { return {foreground, background, style}; }
    void setAttribute(const Attribute& a) {
        foreground = a.foreground;
        background = a.background;
        style = a.style;
    }
    bool isCluster() const { return (code & kClusterBit) != 0; }
    friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 16);

} // namespace welmo::term
