#pragma once
// Sets fans to a manual speed or back to automatic control through the controller's keys; runs in
// the privileged fan helper. Manual control may first need "Ftst" = 1, which the engine hands back
// once no fan is manual any more. Every call is synchronous and retries with short sleeps.

#include "core/monitor/FanInfo.hpp"
#include "core/monitor/SMC.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

class FanEngine {
  public:
    using Seconds = std::chrono::duration<double>;
    using Sleep = std::function<void(Seconds)>;

    struct Result {
        bool ok = false;
        std::string message;
        bool operator==(const Result&) const = default;
    };

    // `sleep` pauses the calling thread; tests pass a clock of their own.
    explicit FanEngine(std::shared_ptr<SMC> smc, Sleep sleep = nullptr);

    std::vector<FanInfo> fans() const { return smc_->fans(); }
    // A fan that reports no minimum is never set below this share of its maximum.
    static constexpr double floorShare = 0.3;

    // The speed is limited to the fan's range, and never below its minimum (or, without one, the
    // floor share of its maximum); a speed of 0 or less, which would stop the fan, is refused, and
    // so is a fan that reports no range at all.
    Result setManual(int64_t fan, double rpm);
    Result setAuto(int64_t fan);
    // Every manual fan back to automatic, then control handed back whoever took it.
    bool restoreAuto();
    void relock(bool force);
    // "F<i>md" when that key reads, else "F<i>Md"; chosen afresh on every call.
    std::string modeKey(int64_t fan) const;

    bool unlockedByUs() const { return unlockedByUs_; }

    // Progress lines; silent until the owner sets it.
    std::function<void(const std::string&)> log = [](const std::string&) {};

  private:
    bool sticks(const std::string& key, double value) const;
    bool writeTimes(const std::string& key, double value, int times, Seconds pause) const;

    std::shared_ptr<SMC> smc_;
    Sleep sleep_;
    bool unlockedByUs_ = false;
};

} // namespace welmo
