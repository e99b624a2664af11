#pragma once
// The status file "status.json": the application writes the latest snapshot after every sample;
// the companion tool reads it, and tells from its age whether the application is alive.

#include "core/monitor/WelmoSnapshot.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::WelmoStore {

// Whole and atomic. Nothing when written; else why not (the folder's problem, or the system's
// error with the file's path), for the application to say once. A failed write leaves the
// previous file in place.
std::optional<std::string> writeStatus(const WelmoSnapshot& snapshot);

// The snapshot when the file reads and decodes, every figure lies within its meaning, and its age
// (now − metrics.timestamp) is at most maxAge seconds. A timestamp more than a few seconds in the
// future counts as stale (a clock stepped back must not keep a dead writer alive); a maxAge that is
// NaN accepts nothing. A file larger than kStatusLimit is refused unread.
std::optional<WelmoSnapshot> readStatus(double maxAge);
std::optional<WelmoSnapshot> readStatus(double maxAge, welmo::Date now);

// The same judgement on bytes already read.
std::optional<WelmoSnapshot> judgeStatus(std::string_view bytes, double maxAge, welmo::Date now);
// The same judgement on a snapshot already decoded.
std::optional<WelmoSnapshot> judgeDecoded(WelmoSnapshot snapshot, double maxAge, welmo::Date now);

// A real status file holds some tens of kilobytes.
inline constexpr size_t kStatusLimit = size_t(4) << 20;

// No score above 100, fraction above 1, negative count or pid below 1 (and so on for every figure).
bool withinRanges(const WelmoSnapshot& snapshot);

// Far above any machine, yet small enough that no figure built from it overflows.
inline constexpr double kMostCores = 65536;
inline constexpr double kMostProcessPercent = 100 * kMostCores;

// Where isAppRunning looks for the application's process when the status file is stale.
struct ProcessProbe {
    std::function<std::vector<int32_t>()> allPids;
    std::function<std::optional<ProcessReading>(int32_t pid)> bsdInfo;
    uint32_t uid = 0; // the caller's real user id
    static ProcessProbe machine();
};

// Yes when the status file is at most 20 s old, else when a process of this user is named
// exactly "Tovik Welmo".
bool isAppRunning();
bool isAppRunning(const ProcessProbe& probe, welmo::Date now);

} // namespace welmo::WelmoStore
