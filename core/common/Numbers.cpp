#include "core/common/Numbers.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace welmo {

namespace {
// Rounds the shortest decimal text of the value, so 0.15 and 2.675 round up as written.
std::string roundedText(double value, int decimals) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
    std::string t(buf, r.ptr);
    auto dot = t.find('.');
    std::string ip = dot == std::string::npos ? t : t.substr(0, dot);
    std::string fp = dot == std::string::npos ? "" : t.substr(dot + 1);
    if (decimals < 0) {
        decimals = 0;
    }
    bool up = fp.size() > size_t(decimals) && fp[size_t(decimals)] >= '5';
    fp.resize(size_t(decimals), '0');
    std::string digits = ip + fp;
    if (up) {
        int i = int(digits.size()) - 1;
        for (; i >= 0; --i) {
            if (digits[size_t(i)] == '9') {
                digits[size_t(i)] = '0';
            } else {
                ++digits[size_t(i)];
                break;
            }
        }
        if (i < 0) {
            digits.insert(digits.begin(), '1');
        }
    }
    std::string out = digits.substr(0, digits.size() - size_t(decimals));
    if (decimals > 0) {
        out += '.';
        out += digits.substr(digits.size() - size_t(decimals));
    }
    bool zero = out.find_first_not_of("0.") == std::string::npos;
    if (value < 0 && !zero) {
        out.insert(out.begin(), '-');
    }
    return out;
}
} // namespace

double roundHalfAwayFromZero(double value, int decimals) {
    if (!std::isfinite(value)) {
        return value;
    }
    std::string t = roundedText(value, decimals);
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    return d;
}

std::string formatFixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    }
    return roundedText(value, decimals);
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

} // namespace welmo
