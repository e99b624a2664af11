#pragma once
// What the update checks' tests put in place of waiting and of the system's certificate authorities.

#include "LoopbackHttps.hpp"
#include "core/apps/AppUpdatesFetch.hpp"
#include "platform/Http.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace welmo::test {

// Waits no real time: moves a clock on by each wait and notes what was asked.
class FakeSleeper final : public AppUpdates::Sleeper {
  public:
    bool sleep(std::chrono::milliseconds duration, std::stop_token cancel) const override {
        std::lock_guard lock(mutex);
        waits.push_back(duration);
        now += duration;
        return !cancel.stop_requested();
    }
    mutable std::mutex mutex;
    mutable std::vector<std::chrono::milliseconds> waits;
    mutable std::chrono::milliseconds now{0};
};

// The platform's HTTPS client, trusting the loopback server, for as long as the object lives.
struct TrustServer {
    explicit TrustServer(const LoopbackHttps& server)
        : over(platform::httpSlot(), platform::makeLinuxHttp({server.caFile()})) {}
    platform::ScopedOverride<const platform::Http> over;
};

} // namespace welmo::test
