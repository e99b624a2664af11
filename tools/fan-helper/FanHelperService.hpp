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

// What the helper keeps of the fans beyond the controller's keys.
class HeldFans {
  public:
    virtual ~HeldFans() = default;
    // Some fan's speed and mode can be written.
    virtual bool writable() const = 0;
    // Some fan was taken over and is not yet back under its own control.
    virtual bool anyHeld() const = 0;
    // Gives every fan held back as it was found; one that refuses runs at full speed meanwhile.
    // True when none is left.
    virtual bool handBack() = 0;
};

class FanHelperService {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds heartbeatLimit{30};

    // `engine` is null on a machine without a fan controller; `now` is the clock; `held` keeps the
    // fans taken (null: only what the engine's keys tell).
    FanHelperService(std::shared_ptr<FanEngine> engine, std::string version,
                     std::function<Clock::time_point()> now = Clock::now,
                     std::shared_ptr<HeldFans> held = nullptr);

    // Gives back what an earlier helper took and left (it was killed, say) before any call is served.
    void start();
    // "error: …" when no fan can be set here, else the helper's version and every fan.
    std::string status() const;
    FanEngine::Result setFan(ClientId client, int64_t fan, const std::string& mode, double rpm);
    bool resetAll();
    void heartbeat();
    void clientClosed(ClientId client);
    // Run every second: restores automatic control once heartbeats have stopped for the limit, and
    // tries again to give back a fan that refused.
    void checkHeartbeat();
    // The helper is about to exit.
    void shutdown();

    bool watching() const { return watching_; }
    std::function<void(const std::string&)> log = [](const std::string&) {};

  private:
    void restore(const std::string& why);
    bool knows(int64_t fan) const;
    // Gives back what is still held once no client holds manual control; true when nothing is left.
    bool settle();

    std::shared_ptr<FanEngine> engine_;
    std::shared_ptr<HeldFans> held_;
    bool owing_ = false; // a fan refused to go back, and is tried again
    std::string version_;
    std::function<Clock::time_point()> now_;
    std::set<ClientId> holders_; // connections that took manual control
    bool watching_ = false;      // some fan was set manual since control was last handed back
    Clock::time_point lastBeat_{};
};

} // namespace welmo::fanhelper
