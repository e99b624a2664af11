#pragma once
// Display width of a code point as the programs in the terminal count it: the C library's wcwidth
// in a UTF-8 locale, which bash, readline, vim, less and tmux use to place the cursor. Cached per
// code point.

#include <cstdint>

namespace welmo::term {

// 1 or 2 columns; 0 for a mark that joins the character before it (combining marks, joiners,
// variation selectors, conjoining vowels); -1 for a code point that does not print (controls,
// unassigned).
int charWidth(char32_t c);

} // namespace welmo::term
