#include "core/common/Numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace welmo {

double roundHalfAwayFromZero(double value, int decimals) {
    if (!std::isfinite(value)) {
        return value;
    }
    if (decimals <= 0) {
        return std::round(value);
    }
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

std::string formatFixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    }
    // Exactly what printf's "%.Nf" gives in the C locale: the binary value correctly rounded.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::max(decimals, 0));
    std::string out(buf, r.ptr);
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) {
        out.erase(0, 1); // never "-0.0"
    }
    return out;
}

std::string formatShortest(double value) {
    char buf[400];
    if (value == 0) {
        value = 0;
    }
    double a = std::fabs(value);
    // Plain decimals in the usual range, exponents only for the very large and the very small.
    auto format = (a >= 1e16 || (a != 0 && a < 1e-4) || !std::isfinite(a)) ? std::chars_format::general
                                                                           : std::chars_format::fixed;
    auto r = std::to_chars(buf, buf + sizeof buf, value, format);
    return std::string(buf, r.ptr);
}

std::string formatShortestWithPoint(double value) {
    std::string s = formatShortest(value);
    if (std::isfinite(value) && s.find_first_of(".en") == std::string::npos) {
        s += ".0";
    }
    return s;
}

std::string formatInteger(int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string russianPlural(int64_t count, std::string_view one, std::string_view few, std::string_view many) {
    // The last two digits decide, of the count's size alone.
    const int64_t hundred = count < 0 ? -(count % 100) : count % 100;
    const int64_t ten = hundred % 10;
    if (ten == 1 && hundred != 11) {
        return std::string(one);
    }
    if (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) {
        return std::string(few);
    }
    return std::string(many);
}

} // namespace welmo
