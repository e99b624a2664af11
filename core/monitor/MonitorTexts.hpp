#pragma once
// The number forms shared by the load and health texts. All locale-free; values that are not
// finite or out of range are clamped instead of stopping the program.

#include <cstdint>
#include <string>

namespace welmo::monitor {

// Integer part toward zero, clamped to the signed 64-bit range; NaN gives 0.
int64_t whole(double x);
// Rounded half away from zero, clamped like whole.
int64_t rounded(double x);
// A fraction as a percentage: 0.853 → "85%".
std::string percent(double fraction);
// "%.1f" without the locale.
std::string oneDecimal(double x);
std::string decimal(int64_t n);
// Bytes in units of 2^30.
double gigabytes(double bytes);

} // namespace welmo::monitor
