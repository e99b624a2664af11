#pragma once
// Line and blank handling of the scheme-file readers on UTF-8 text, with Unicode's line breaks and
// blanks rather than ASCII's alone.

#include <string>
#include <string_view>
#include <vector>

namespace welmo::TextLines {

// The non-empty lines, broken at LF, VT, FF, CR, CR LF (one break), NEL, U+2028 and U+2029.
std::vector<std::string_view> split(std::string_view text);

// Without the tabs and space separators (Unicode Zs) at both ends; line breaks stay.
std::string_view trim(std::string_view text);

// Cut at `separator`, empty pieces dropped, stopping after the first non-empty piece: "a=b=c" gives
// "a" and "b=c", "=b" gives "b", "a=" gives "a".
std::vector<std::string_view> splitOnce(std::string_view text, char separator);

// Whether the first character is Unicode White_Space.
bool startsWithWhiteSpace(std::string_view text);

// Every line break (as split breaks lines) replaced by one space.
std::string withoutLineBreaks(std::string_view text);

} // namespace welmo::TextLines
