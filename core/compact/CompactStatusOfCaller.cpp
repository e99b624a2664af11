#include "core/compact/CompactDiskUsage.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/Session.hpp"

// The forms of the summaries that take the caller's agent and the free-space history from the
// process rather than from their arguments.
namespace welmo::Compact {

Value diskLow(const WelmoSnapshot& s) {
    return diskLow(s, freeSpaceHistory(), welmo::Clock::now());
}

Value status(const WelmoSnapshot& s, int top) {
    return status(s, top, Session::myAgent(), freeSpaceHistory(), welmo::Clock::now());
}

} // namespace welmo::Compact
