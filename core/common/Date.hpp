#pragma once
// Dates of the store: ISO-8601 in UTC with whole seconds ("2026-12-12T13:05:00Z").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace welmo {

using Clock = std::chrono::system_clock;
using Date = Clock::time_point;

// Writes the date truncated to the whole second (toward the past), as wholeSeconds does.
std::string iso8601(Date date);

// Accepts only "YYYY-MM-DDTHH:MM:SSZ" within the clock's range; a fraction, an offset, a bad
// field or a year the clock cannot hold is refused.
std::optional<Date> parseISO8601(std::string_view text);

// Seconds since 1970 as a double (the form of action identities and ages).
double secondsSince1970(Date date);
// to − from in seconds. Exact while the two lie within 292 years of each other; further apart,
// where the clock's own difference would overflow, close to it.
double secondsBetween(Date from, Date to);
// Nothing for NaN or a count of seconds past the clock's range, which would overflow.
std::optional<Date> dateFromSeconds(double seconds);

// Truncation to the whole second, as a date read back from the store would be. Only the clock's
// first fraction of a second, before its first whole second, goes forward to that second.
Date wholeSeconds(Date date);

} // namespace welmo
