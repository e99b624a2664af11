#pragma once
// The status file "status.json": the application writes the latest snapshot after every sample;
// the companion tool reads it, and tells from its age whether the application is alive.

#include "core/monitor/WelmoSnapshot.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace WelmoStore {

// Whole and atomic, silent on failure.
void writeStatus(const WelmoSnapshot& snapshot);

// The snapshot when the file reads and decodes and its age (now − metrics.timestamp) is at most
// maxAge seconds; a timestamp in the future is accepted, a maxAge that is NaN accepts nothing.
std::optional<WelmoSnapshot> readStatus(double maxAge);
std::optional<WelmoSnapshot> readStatus(double maxAge, welmo::Date now);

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

} // namespace WelmoStore
