#include "core/common/Date.hpp"

#include <cmath>
#include <cstdio>

namespace welmo {

using namespace std::chrono;

Date wholeSeconds(Date date) {
    return floor<seconds>(date);
}

std::string iso8601(Date date) {
    auto secs = floor<seconds>(date);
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
    // The clock counts nanoseconds in 64 bits (1677-09-21 to 2262-04-11): a date beyond would
    // overflow on conversion, so it is as bad as an impossible day.
    constexpr auto first = ceil<seconds>(Clock::duration::min());
    constexpr auto last = floor<seconds>(Clock::duration::max());
    auto since1970 = sys_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{se};
    if (since1970 < first || since1970 > last) {
        return std::nullopt;
    }
    return Date{duration_cast<Clock::duration>(since1970)};
}

double secondsSince1970(Date date) {
    return duration<double>(date.time_since_epoch()).count();
}

Date dateFromSeconds(double s) {
    return Date{duration_cast<Clock::duration>(duration<double>(s))};
}

} // namespace welmo
