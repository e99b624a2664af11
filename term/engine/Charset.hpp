#pragma once
// The character sets a program can designate with ESC ( and ESC ): only DEC special graphics
// (line drawing, used by curses programs) differs from ASCII here.

#include <cstdint>

namespace welmo::term {

enum class Charset : uint8_t { Ascii, DecGraphics };

Charset charsetFor(char designator);
// The code point `c` stands for in `set` (printable ASCII in, Unicode out).
char32_t translate(Charset set, char32_t c);

} // namespace welmo::term
