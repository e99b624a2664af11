#pragma once
// Locale-free number texts: every number the system writes uses a point, whatever LC_NUMERIC says.

#include <cstdint>
#include <string>
#include <string_view>

namespace welmo {

// Rounds half away from zero at the given number of decimals (2.5 → 3, −2.5 → −3), on the
// binary value scaled by 10^decimals, as `(x * 10).rounded() / 10` would.
double roundHalfAwayFromZero(double value, int decimals = 0);

// Fixed decimals exactly as printf's "%.Nf" writes them, without the locale: 12.34 → "12.3",
// 17.25 → "17.2" (an exact tie goes to even), and never "-0.0".
std::string formatFixed(double value, int decimals);

// The shortest text that reads back to the same double; whole numbers have no fraction ("16").
std::string formatShortest(double value);

// Like formatShortest, but a whole number keeps ".0" ("1700000000.0").
std::string formatShortestWithPoint(double value);

std::string formatInteger(int64_t value);

// The Russian noun form that agrees with a count: `one` after 1, 21, 101…; `few` after 2–4, 22–24…;
// `many` after 0, 5–20, 25–30, 111–114….
std::string russianPlural(int64_t count, std::string_view one, std::string_view few, std::string_view many);

} // namespace welmo
