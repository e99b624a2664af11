#pragma once
// Which AI agent the running process belongs to, worked out once per process.

#include "core/monitor/WelmoConfig.hpp"
#include "platform/ProcessInfo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo::Session {

// The pid of the nearest AI-agent ancestor of this process (the process itself included), or
// nothing. The first call reads "config.json" and this process's ancestors, unless a sample
// settled the value before; later calls only read the kept value. The value belongs to the
// process service it was found through: with another in the slot (a test's), it is found again.
// Safe from any thread.
std::optional<int32_t> myAgent();

// Keeps `agent` as the value, unless there is one already: what a classifier found for this
// process in a table it read anyway, with the configuration of "config.json", so that the first
// myAgent() reads nothing of its own.
void settle(std::optional<int32_t> agent);

// The nearest AI agent among `pid` and its ancestors, as a classifier of the whole table would
// name it, reading only those processes: one link each, and the command line of the user's own.
std::optional<int32_t> agentAmongAncestors(const WelmoConfig& config, int32_t pid,
                                           const platform::ProcessInfo& processes);

// The same walk with `join` making a command line's text as the table reader does; where it
// declines (nothing), the walk has no answer either and says `undecided`.
struct Walk {
    std::optional<int32_t> agent;
    bool undecided = false;
};
using JoinArguments = std::optional<std::string> (*)(const std::vector<std::string>&);
Walk walkAncestors(const WelmoConfig& config, int32_t pid, const platform::ProcessInfo& processes,
                   JoinArguments join);

} // namespace welmo::Session
