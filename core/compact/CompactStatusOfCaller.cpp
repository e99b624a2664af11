#include "core/compact/CompactDiskUsage.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/Session.hpp"

#include <mutex>

// The forms of the summaries that take the caller's agent and the free-space history from the
// process rather than from their arguments.
namespace welmo::Compact {

namespace {
std::mutex gLookupMutex;
FreeChangeLookup gLookup;

// The disk history's reader unless another was installed.
FreeChangeLookup installedLookup() {
    std::lock_guard lock(gLookupMutex);
    return gLookup ? gLookup : freeSpaceHistory();
}
} // namespace

void setFreeChangeLookup(FreeChangeLookup lookup) {
    std::lock_guard lock(gLookupMutex);
    gLookup = std::move(lookup);
}

Value diskLow(const WelmoSnapshot& s) {
    return diskLow(s, installedLookup(), welmo::Clock::now());
}

Value status(const WelmoSnapshot& s, int top) {
    return status(s, top, Session::myAgent(), installedLookup(), welmo::Clock::now());
}

} // namespace welmo::Compact
