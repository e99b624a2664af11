#pragma once
// What the fan helper does with each call, apart from the socket: it checks the call before the
// engine sees it, and hands every fan back to automatic control when the application stops
// looking after them (heartbeats stop, or the connection that took manual control drops).

#include "core/fan/FanEngine.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace welmo::fanhelper {

using ClientId = uint64_t;

class FanHelperService {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds heartbeatLimit{30};

    // `engine` is null on a machine without a fan controller; `now` is the clock.
    FanHelperService(std::shared_ptr<FanEngine> engine, std::string version,
                     std::function<Clock::time_point()> now = Clock::now);

    std::string status() const;
    FanEngine::Result setFan(ClientId client, int64_t fan, const std::string& mode, double rpm);
    bool resetAll();
    void heartbeat();
    void clientClosed(ClientId client);
    // Run often (every second): restores automatic control once heartbeats have stopped for the limit.
    void checkHeartbeat();
    // The helper is about to exit.
    void shutdown();

    bool watching() const { return watching_; }
    std::function<void(const std::string&)> log = [](const std::string&) {};

  private:
    void restore(const std::string& why);
    bool knows(int64_t fan) const;

    std::shared_ptr<FanEngine> engine_;
    std::string version_;
    std::function<Clock::time_point()> now_;
    std::set<ClientId> holders_; // connections that took manual control
    bool watching_ = false;      // some fan was set manual since control was last handed back
    Clock::time_point lastBeat_{};
};

} // namespace welmo::fanhelper
