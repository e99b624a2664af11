#pragma once
// Numbers that the menu bar and the panels show as whole numbers. A sensor can hand over NaN or an
// absurd value; converting those to an integer has no meaning, so they all read as one dash.

#include <cstdint>
#include <string>

namespace welmo {

// What a number shown in place of a value that has none looks like.
inline constexpr const char* kNoNumber = "—";

enum class ToInteger { rounded, truncated };

// The whole number as decimal digits (rounded half away from zero, or truncated toward zero), or
// kNoNumber when the value is not finite or its whole part lies outside the 64-bit range.
std::string integerText(double value, ToInteger how);

// Numbers as a Russian reader writes them, whatever the locale: a comma before the decimals
// ("2,5"), and a whole part of five digits or more in groups of three held together by no-break
// spaces ("1 115 995"; "1023" stays as it is).
std::string groupedInteger(int64_t value);
std::string decimalText(double value, int decimals);

} // namespace welmo
