#pragma once
// Which AI agent the running process belongs to, worked out once per process.

#include <cstdint>
#include <optional>

namespace welmo::Session {

// The pid of the nearest AI-agent ancestor of this process (the process itself included), or
// nothing. The first call reads "config.json" and the process table, unless a sample settled the
// value before; later calls only read the kept value. Safe from any thread.
std::optional<int32_t> myAgent();

// Keeps `agent` as the value, unless there is one already: what a classifier found for this
// process in a table it read anyway, with the configuration of "config.json", so that the first
// myAgent() reads no table of its own.
void settle(std::optional<int32_t> agent);

} // namespace welmo::Session
