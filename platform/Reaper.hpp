#pragma once
// Which process adopts the owner's orphans. On Linux an orphan goes to the nearest child
// subreaper, which for a desktop session is the user's `systemd --user`, else to pid 1.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace welmo::platform {

class Reaper {
  public:
    virtual ~Reaper() = default;
    // True when a process whose parent is `pid` has been re-parented, not started by it.
    virtual bool isReaper(int32_t pid) const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const Reaper>& reaperSlot();
inline std::shared_ptr<const Reaper> reaper() {
    return reaperSlot().get();
}

// Looks at procRoot/<pid>; procRoot is "/proc" outside tests.
std::shared_ptr<const Reaper> makeLinuxReaper(std::string procRoot = "/proc");

} // namespace welmo::platform
