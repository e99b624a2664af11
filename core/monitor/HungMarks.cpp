/*
 * Applies the hung-query rules to maps of marks keyed by process. current filters the stored
 * marks, skip gives the keys a read avoids, stuck picks queries running too long, hung merges what
 * remains, and mustWrite decides whether the file is written. Ages are seconds from a mark's start
 * to now.
 */
#include "core/monitor/HungMarks.hpp"

#include <algorithm>

namespace welmo::HungMarks {

namespace {
double age(welmo::Date now, welmo::Date since) {
    return welmo::secondsBetween(since, now);
}
} // namespace

Marks current(const Marks& marks, const std::set<std::string>& alive, welmo::Date now) {
    Marks out;
    for (const auto& [key, mark] : marks) {
        double a = age(now, mark.since);
        // A negative age means a mark dated after now, which is dropped.
        if (alive.count(key) && a >= 0 && a < maxAge) {
            out.emplace(key, mark);
        }
    }
    return out;
}

std::set<std::string> skip(const Marks& current, const std::set<std::string>& inFlight, welmo::Date now,
                           bool longRunningCaller) {
    std::set<std::string> out = inFlight;
    for (const auto& [key, mark] : current) {
        // A long-running caller holds off a marked process only for the mark's first 120 seconds;
        // any other caller always skips it.
        if (!longRunningCaller || age(now, mark.since) < longRunningHold) {
            out.insert(key);
        }
    }
    return out;
}

Marks stuck(const Marks& inFlight, welmo::Date now) {
    Marks out;
    for (const auto& [key, entry] : inFlight) {
        if (age(now, entry.since) >= stuckAfter) {
            out.emplace(key, entry);
        }
    }
    return out;
}

Marks hung(const Marks& current, const std::set<std::string>& done, const Marks& stuck) {
    Marks out;
    for (const auto& [key, mark] : current) {
        if (!done.count(key)) {
            out.emplace(key, mark);
        }
    }
    for (const auto& [key, entry] : stuck) {
        // A stuck query's entry replaces a current mark under the same key.
        out[key] = entry;
    }
    return out;
}

bool mustWrite(const Marks& current, const Marks& hung, bool anyStuck, welmo::Date now,
               welmo::Date lastWrite) {
    // Only the keys are compared, so a change in a mark's contents alone forces no write. An
    // unchanged set is rewritten only while something is stuck, and at most once every 60 seconds.
    bool sameKeys = std::equal(current.begin(), current.end(), hung.begin(), hung.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; });
    if (!sameKeys) {
        return true;
    }
    return anyStuck && age(now, lastWrite) > rewriteInterval;
}

} // namespace welmo::HungMarks
