#pragma once
// The bookkeeping of details queries that never come back: which processes a read must leave
// alone, when a running query counts as stuck, and what "hung-v2.json" holds afterwards.
// Pure rules here; ProcessTable keeps the state and does the file work.

#include "core/common/Date.hpp"
#include "core/store/WelmoStore.hpp"

#include <map>
#include <set>
#include <string>

namespace welmo::HungMarks {

using Marks = std::map<std::string, WelmoStore::HungMark>;

inline constexpr double maxAge = 1800;         // a mark older than this is ignored
inline constexpr double longRunningHold = 120; // how long a long-running caller leaves a process alone
inline constexpr double stuckAfter = 5;        // a query running this long is stuck
inline constexpr double rewriteInterval = 60;  // at most one unchanged rewrite per interval

// The marks of live processes that are younger than maxAge. A mark dated after now is ignored:
// it would otherwise hold its process back for ever.
Marks current(const Marks& marks, const std::set<std::string>& alive, welmo::Date now);

// The process keys a read must not query: the running queries and the marks still holding.
std::set<std::string> skip(const Marks& current, const std::set<std::string>& inFlight, welmo::Date now,
                           bool longRunningCaller);

// Running queries (key → name and start) that began at least stuckAfter before now.
Marks stuck(const Marks& inFlight, welmo::Date now);

// The marks a read ends with: the current ones whose details did not come back, plus the stuck.
Marks hung(const Marks& current, const std::set<std::string>& done, const Marks& stuck);

// Whether the file has to be written at the end of a read.
bool mustWrite(const Marks& current, const Marks& hung, bool anyStuck, welmo::Date now,
               welmo::Date lastWrite);

} // namespace welmo::HungMarks
