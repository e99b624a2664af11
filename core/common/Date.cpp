#include "core/common/Date.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace welmo {

using namespace std::chrono;

namespace {

// The whole seconds the clock holds; it counts nanoseconds in 64 bits, 1677-09-21T00:12:43.145…
// to 2262-04-11T23:47:16.854…, so its first whole second is 00:12:44.
constexpr auto kFirst = sys_seconds{ceil<seconds>(Clock::duration::min())};
constexpr auto kLast = sys_seconds{floor<seconds>(Clock::duration::max())};

// Toward the past, except in the clock's first fraction of a second, whose whole second it
// cannot hold: that goes to the first whole second, so what is written can be read back.
sys_seconds whole(Date date) {
    return std::max(floor<seconds>(date), kFirst);
}

} // namespace

Date wholeSeconds(Date date) {
    return whole(date);
}

std::string iso8601(Date date) {
    auto secs = whole(date);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

namespace {
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    return true;
}
} // namespace

std::optional<Date> parseISO8601(std::string_view s) {
    // 2026-12-12T13:05:00Z
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
        s[16] != ':' || (s[19] != 'Z' && s[19] != 'z')) {
        return std::nullopt;
    }
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) {
        return std::nullopt;
    }
    // A date the clock cannot hold would overflow on conversion: as bad as an impossible day.
    sys_seconds date = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
    if (date < kFirst || date > kLast) {
        return std::nullopt;
    }
    return Date{date};
}

double secondsSince1970(Date date) {
    return duration<double>(date.time_since_epoch()).count();
}

double secondsBetween(Date from, Date to) {
    using Rep = Clock::rep;
    Rep a = to.time_since_epoch().count();
    Rep b = from.time_since_epoch().count();
    bool overflows =
        b < 0 ? a > std::numeric_limits<Rep>::max() + b : a < std::numeric_limits<Rep>::min() + b;
    if (!overflows) {
        return duration<double>(Clock::duration{a - b}).count();
    }
    return (double(a) - double(b)) * double(Clock::period::num) / double(Clock::period::den);
}

std::optional<Date> dateFromSeconds(double s) {
    // Compared in the clock's own unit as a double; the ends are excluded, where rounding to a
    // double could step past them.
    double ticks = s * double(Clock::period::den) / double(Clock::period::num);
    if (!(ticks > double(Clock::duration::min().count()) && ticks < double(Clock::duration::max().count()))) {
        return std::nullopt;
    }
    return Date{Clock::duration{Clock::rep(ticks)}};
}

} // namespace welmo
