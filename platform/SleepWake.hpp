#pragma once
// Tells when the machine has woken from sleep. On Linux that is logind's PrepareForSleep(false) on
// the system bus, heard through the application's D-Bus connection (platform/qt/).

#include <functional>
#include <memory>

namespace welmo::platform {

class SleepWake {
  public:
    virtual ~SleepWake() = default;
    // Calls `woke` on the main thread after each wake, for as long as the returned handle is kept.
    virtual std::shared_ptr<void> observeWake(std::function<void()> woke) = 0;
};

} // namespace welmo::platform
