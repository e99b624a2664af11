#include "Tovik_Welmo/common/model/NumberTexts.hpp"

#include "core/common/Numbers.hpp"

#include <cmath>

namespace welmo {

std::string integerText(double value, ToInteger how) {
    double whole = how == ToInteger::rounded ? roundHalfAwayFromZero(value) : std::trunc(value);
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
        return kNoNumber;
    }
    return formatInteger(int64_t(whole));
}

} // namespace welmo
