#pragma once
// Colour texts as profiles, schemes and scheme files keep them: six upper-case hexadecimal digits
// RRGGBB without "#". Readers are lenient in one fixed way so that every consumer agrees on what an
// odd text means: it reads as a number, and anything that is not one reads as black.

#include "term/engine/Color.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace welmo::TerminalText {

// The text as an unsigned 32-bit hexadecimal number: an optional "+", then one or more hex digits of
// either case. Empty text, any other character ("#", spaces, "-") and values above FFFFFFFF give 0.
uint32_t colorNumber(std::string_view text);

// Bits 16-23, 8-15 and 0-7 of the number; the top byte is ignored.
term::Rgb colorOf(std::string_view text);

// Six upper-case hex digits.
std::string colorText(term::Rgb color);

} // namespace welmo::TerminalText
