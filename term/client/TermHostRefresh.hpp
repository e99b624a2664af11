#pragma once
// Replacing an outdated session host: whether the running host must go, whether its sessions
// must be captured from outside first, and ending every host process of this user.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo::TermHostRefresh {

enum class Plan { none, restart, captureThenRestart };

// The first build whose host saves its own sessions for the next one.
inline constexpr int64_t captureBuild = 49;

// The integer between the last "(" and the last ")" of a version text.
std::optional<int64_t> buildNumber(const std::string& version);

Plan plan(const std::optional<std::string>& running, const std::string& own, int64_t sessions);
bool supportsCapture(const std::optional<std::string>& version);

// A process is a session host of this user: the user's own, started as ".../tovwelmo term-host"
// with exactly those two arguments, running the tool or the host program beside it.
bool isHostProcess(const std::string& path, const std::vector<std::string>& arguments, uint32_t uid,
                   uint32_t user);

// Sends SIGTERM to every session host of this user and waits up to `limit` seconds for them to
// end; their pids in ascending order. Those still running at the limit are left running.
std::vector<int32_t> stopHosts(double limit);

} // namespace welmo::TermHostRefresh
