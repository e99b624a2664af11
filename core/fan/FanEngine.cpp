/*
 * Drives fans through SMC keys. setManual finds the fan in the SMC's list, bounds the speed, and
 * switches the mode key to 1, unlocking through "Ftst" when plain writes are refused; then it
 * writes the target key "F<i>Tg". setAuto writes mode 0 and calls relock(false) once no fan
 * reports manual. unlockedByUs_ records that this engine set Ftst, so an ordinary relock undoes
 * only its own unlock, while restoreAuto forces it. Every wait goes through sleep_.
 */
#include "core/fan/FanEngine.hpp"

#include "core/fan/FanPreset.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace welmo {

namespace {

constexpr FanEngine::Seconds kPause{0.05};

// Truncates toward zero for messages: 1234.9 gives "1234".
std::string whole(double rpm) {
    return std::to_string(int64_t(std::trunc(rpm)));
}

std::string prefix(int64_t fan) {
    return "F" + std::to_string(fan);
}

} // namespace

FanEngine::FanEngine(std::shared_ptr<SMC> smc, Sleep sleep) : smc_(std::move(smc)), sleep_(std::move(sleep)) {
    if (!sleep_) {
        sleep_ = [](Seconds s) { std::this_thread::sleep_for(s); };
    }
}

std::string FanEngine::modeKey(int64_t fan) const {
    std::string lower = prefix(fan) + "md";
    return smc_->read(lower) ? lower : prefix(fan) + "Md";
}

// Succeeds only when the write is accepted and an exact read-back matches.
bool FanEngine::sticks(const std::string& key, double value) const {
    if (!smc_->write(key, value)) {
        return false;
    }
    auto back = smc_->readDouble(key);
    return back && *back == value;
}

// Up to `times` attempts, pausing after each failure, the last one included.
bool FanEngine::writeTimes(const std::string& key, double value, int times, Seconds pause) const {
    for (int i = 0; i < times; ++i) {
        if (smc_->write(key, value)) {
            return true;
        }
        sleep_(pause);
    }
    return false;
}

FanEngine::Result FanEngine::setManual(int64_t fan, double rpm) {
    std::string i = std::to_string(fan);
    auto list = smc_->fans();
    auto info = std::find_if(list.begin(), list.end(), [&](const FanInfo& f) { return f.id == fan; });
    if (info == list.end()) {
        return {false, "no fan " + i};
    }
    // Without a range there is nothing to hold the speed inside, and 0 would stop the fan.
    if (info->minRPM <= 0 && info->maxRPM <= 0) {
        return {false, "no speed range for fan " + i};
    }
    // The negated test also refuses NaN.
    if (!(rpm > 0)) {
        return {false, "speed for fan " + i + " must be above 0 rpm"};
    }
    // The fan's own minimum when it has one; otherwise a share of its maximum, so that a chip that
    // reports no minimum is never told to (all but) stop.
    double lowest = info->minRPM > 0 ? info->minRPM : info->maxRPM * floorShare;
    double target = clampRPM(rpm, lowest, info->maxRPM);

    std::string mode = modeKey(fan);
    auto current = smc_->readDouble(mode);
    bool manual = current && *current == 1;
    for (int n = 0; !manual && n < 3; ++n) {
        manual = sticks(mode, 1);
        if (!manual) {
            sleep_(kPause);
        }
    }
    // Fallback: an unreadable Ftst refuses. One already at 1 was set elsewhere, so it is neither
    // marked as ours nor waited for. Otherwise up to 100 more mode attempts follow, 0.1 s apart,
    // about 10 s in all.
    if (!manual) {
        auto test = smc_->readDouble("Ftst");
        if (!test) {
            return {false, "manual mode refused for fan " + i};
        }
        if (*test != 1) {
            if (!writeTimes("Ftst", 1, 100, kPause)) {
                return {false, "Ftst unlock failed"};
            }
            unlockedByUs_ = true;
            log("Ftst=1, waiting for thermalmonitord to yield");
            sleep_(Seconds(3.0));
        }
        for (int n = 0; !manual && n < 100; ++n) {
            manual = sticks(mode, 1);
            if (!manual) {
                sleep_(Seconds(0.1));
            }
        }
        if (!manual) {
            return {false, "manual mode refused for fan " + i};
        }
    }

    std::string targetKey = prefix(fan) + "Tg";
    bool written = writeTimes(targetKey, target, 10, kPause);
    double back = smc_->readDouble(targetKey).value_or(0);
    // A target that reads back within 50 rpm counts as written even when every write reported
    // failure; an unreadable key reads as 0.
    if (!written && !(std::abs(back - target) < 50)) {
        return {false, "target write failed for fan " + i};
    }
    log("fan " + i + " manual " + whole(target) + " rpm (asked " + whole(rpm) + ")");
    return {true, "fan " + i + ": " + whole(target) + " rpm"};
}

FanEngine::Result FanEngine::setAuto(int64_t fan) {
    std::string i = std::to_string(fan);
    std::string mode = modeKey(fan);
    bool done = false;
    for (int n = 0; !done && n < 10; ++n) {
        done = sticks(mode, 0);
        if (!done) {
            sleep_(kPause);
        }
    }
    auto list = smc_->fans();
    // Runs even when this fan's switch failed; relock(false) does nothing unless this engine set
    // Ftst.
    if (std::none_of(list.begin(), list.end(), [](const FanInfo& f) { return f.manual; })) {
        relock(false);
    }
    log("fan " + i + " auto: " + (done ? "true" : "false"));
    if (!done) {
        return {false, "auto mode refused for fan " + i};
    }
    return {true, "fan " + i + ": auto"};
}

void FanEngine::relock(bool force) {
    if (!unlockedByUs_ && !force) {
        return;
    }
    auto test = smc_->readDouble("Ftst");
    // Unreadable or already 0: nothing is written and unlockedByUs_ is left as it is.
    if (!test || *test == 0) {
        return;
    }
    writeTimes("Ftst", 0, 10, kPause);
    // Cleared even when every write failed: the engine no longer counts the unlock as its own.
    unlockedByUs_ = false;
    log("Ftst=0");
}

bool FanEngine::restoreAuto() {
    bool all = true;
    for (const auto& f : smc_->fans()) {
        if (f.manual) {
            // setAuto comes first, so a failure earlier in the loop cannot short-circuit it away.
            all = setAuto(f.id).ok && all;
        }
    }
    // Forced, so an unlock made by anyone is cleared.
    relock(true);
    return all;
}

} // namespace welmo
