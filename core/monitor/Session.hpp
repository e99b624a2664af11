#pragma once
// Which AI agent the running process belongs to, worked out once per process.

#include <cstdint>
#include <optional>

namespace welmo::Session {

// The pid of the nearest AI-agent ancestor of this process (the process itself included), or
// nothing. The first call reads "config.json" and the process table; later calls only read the
// kept value. Safe from any thread.
std::optional<int32_t> myAgent();

} // namespace welmo::Session
