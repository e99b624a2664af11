#pragma once
// The iOS simulators: recognising the Simulator app, shutting the simulators down through Xcode's
// command-line tools and, as a last resort, killing every simulator process of this user.

#include "core/monitor/ProcessTable.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace welmo::Simulators {

inline constexpr const char* kSimulatorApp =
    "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app";
inline constexpr const char* kXcrun = "/usr/bin/xcrun";

// Exactly the Simulator app's bundle path; another spelling of the same folder does not count.
bool isSimulatorApp(const std::string& path);

// The pids of `uid`'s processes whose executable lies under "/CoreSimulator/", ascending.
std::vector<int32_t> simulatorProcesses(const ProcessTable::Table& table, uint32_t uid);

// SIGKILL to every simulator process of this user, the launch daemons first; then waits up to
// `seconds` for them to go. (processes signalled, processes still there at the end).
std::pair<int, int> killProcesses(double seconds);

// "xcrun simctl shutdown all" with a time limit: (done, one English line for the log and the AI).
std::pair<bool, std::string> shutdownAll(double seconds);
std::pair<bool, std::string> shutdownAll(double seconds, const std::string& xcrun);

} // namespace welmo::Simulators
