/*
 * Turns doubles and integers into the texts the interface shows. integerText rejects values that
 * are not finite or lie outside the 64-bit range, returning kNoNumber, before it converts.
 * groupedInteger and decimalText pass the core formatter's output through grouped, which puts
 * no-break spaces into the whole part, and decimalText also writes a comma in place of the point.
 */
#include "Tovik_Welmo/common/model/NumberTexts.hpp"

#include "core/common/Numbers.hpp"

#include <cmath>

namespace welmo {

namespace {

constexpr const char* kGroupSpace = "\u00a0";

// Digits after an optional minus sign, grouped from the right.
std::string grouped(const std::string& digits) {
    // A leading minus is copied as it is and left out of the digit count, so "-1234" (four digits)
    // stays ungrouped and "-12345" becomes "-12 345".
    const size_t start = !digits.empty() && digits.front() == '-' ? 1 : 0;
    const size_t count = digits.size() - start;
    if (count < 5) {
        return digits;
    }
    std::string out = digits.substr(0, start);
    for (size_t i = 0; i < count; ++i) {
        // A space goes before every digit, except the first, that has a multiple of three digits
        // after it.
        if (i != 0 && (count - i) % 3 == 0) {
            out += kGroupSpace;
        }
        out += digits[start + i];
    }
    return out;
}

} // namespace

std::string integerText(double value, ToInteger how) {
    double whole = how == ToInteger::rounded ? roundHalfAwayFromZero(value) : std::trunc(value);
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
        return kNoNumber;
    }
    return formatInteger(int64_t(whole));
}

std::string groupedInteger(int64_t value) {
    return grouped(formatInteger(value));
}

std::string decimalText(double value, int decimals) {
    if (!std::isfinite(value)) {
        return kNoNumber;
    }
    const std::string text = formatFixed(value, decimals);
    const auto point = text.find('.');
    if (point == std::string::npos) {
        return grouped(text);
    }
    return grouped(text.substr(0, point)) + "," + text.substr(point + 1);
}

} // namespace welmo
