/*
 * Number helpers that clamp doubles to int64 before formatting them without the locale.
 */
#include "core/monitor/MonitorTexts.hpp"

#include "core/common/Numbers.hpp"

#include <cmath>
#include <limits>

namespace welmo::monitor {

namespace {
int64_t clampToInt64(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    // 2^63 is the first double past the range; anything from there on saturates.
    if (x >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    // -2^63 itself fits and converts; infinities fall into one of the two saturating branches.
    if (x < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return int64_t(x);
}
} // namespace

int64_t whole(double x) {
    return clampToInt64(std::trunc(x));
}

int64_t rounded(double x) {
    return clampToInt64(roundHalfAwayFromZero(x));
}

// Example: 0.125 becomes 12.5, which rounds to 13 and gives "13%".
std::string percent(double fraction) {
    return formatInteger(rounded(fraction * 100)) + "%";
}

std::string oneDecimal(double x) {
    return formatFixed(x, 1);
}

std::string decimal(int64_t n) {
    return formatInteger(n);
}

// Divides by 2^30, so 1073741824 bytes is 1.0.
double gigabytes(double bytes) {
    return bytes / 1073741824.0;
}

} // namespace welmo::monitor
