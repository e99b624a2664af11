#pragma once
// Signals to processes. A held process is named by its identity rather than its pid, so a signal
// sent through it never reaches a later process that was given the same pid.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>

namespace welmo::platform {

class HeldProcess {
  public:
    virtual ~HeldProcess() = default;
    virtual int32_t pid() const = 0;
    // False when the signal could not be sent (the process is gone, or it is not ours to signal).
    virtual bool signal(int signal) = 0;
    // The process has ended; one that its parent has not reaped yet has ended too.
    virtual bool ended() const = 0;
};

class Signals {
  public:
    virtual ~Signals() = default;
    // Nothing for a pid below 2, a pid that names no process now, or a system that cannot hold one.
    virtual std::unique_ptr<HeldProcess> hold(int32_t pid) const = 0;
    // kill(pid, signal) by pid alone; false when it failed, and for a pid below 2.
    virtual bool send(int32_t pid, int signal) const = 0;
    // Signal 0: the process exists, also when it belongs to another user. False below 1.
    virtual bool exists(int32_t pid) const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const Signals>& signalsSlot();
inline std::shared_ptr<const Signals> signals() {
    return signalsSlot().get();
}

std::shared_ptr<const Signals> makeLinuxSignals();

} // namespace welmo::platform
