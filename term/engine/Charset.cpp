/*
 * Maps a designator character to a character set and translates code points through it. Only
 * designator '0' selects DEC special graphics; any other designator selects ASCII.
 */
#include "term/engine/Charset.hpp"

namespace welmo::term {

Charset charsetFor(char designator) {
    return designator == '0' ? Charset::DecGraphics : Charset::Ascii;
}

char32_t translate(Charset set, char32_t c) {
    // 0x5F..0x7E of the DEC special graphics set.
    static constexpr char32_t kGraphics[] = {
        0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
        0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
        0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
    };
    // Only 0x5F through 0x7E are replaced, indexed from 0x5F; for example, 0x60 takes the table's
    // second entry. Everything else passes through unchanged.
    if (set == Charset::DecGraphics && c >= 0x5F && c <= 0x7E) {
        return kGraphics[c - 0x5F];
    }
    return c;
}

} // namespace welmo::term
