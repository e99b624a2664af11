#include "FanHelperService.hpp"

#include <algorithm>
#include <cmath>

namespace welmo::fanhelper {

namespace {

// A speed asked for must lie below this: no fan turns so fast, and every number below it converts
// to an integer exactly.
constexpr double kMostRPM = 1e6;

// A figure read from the hardware, as a whole number; one out of any integer's range is no figure.
std::string whole(double rpm) {
    return std::isfinite(rpm) && std::abs(rpm) < 1e15 ? std::to_string(int64_t(std::trunc(rpm))) : "?";
}

} // namespace

FanHelperService::FanHelperService(std::shared_ptr<FanEngine> engine, std::string version,
                                   std::function<Clock::time_point()> now, std::shared_ptr<HeldFans> held)
    : engine_(std::move(engine)), held_(std::move(held)), version_(std::move(version)), now_(std::move(now)) {
}

void FanHelperService::start() {
    if (held_ && held_->anyHeld()) {
        log("giving back the fans an earlier helper took");
        settle();
    }
}

std::string FanHelperService::status() const {
    // A helper that cannot set any fan is no working helper: the application must not count on it.
    auto fans = engine_ ? engine_->fans() : std::vector<FanInfo>{};
    if (fans.empty() || (held_ && !held_->writable())) {
        return "error: fan helper " + version_ + " finds no fan it can set";
    }
    std::string text = "fan helper " + version_ + ":";
    const char* separator = " ";
    for (const auto& f : fans) {
        text += separator;
        text += "fan " + std::to_string(f.id) + (f.manual ? " manual " : " auto ") + whole(f.rpm) + " rpm";
        if (f.manual && f.targetRPM) {
            text += ", target " + whole(*f.targetRPM);
        }
        text += " (" + whole(f.minRPM) + "-" + whole(f.maxRPM) + ")";
        separator = "; ";
    }
    return text;
}

bool FanHelperService::knows(int64_t fan) const {
    auto fans = engine_->fans();
    return std::any_of(fans.begin(), fans.end(), [fan](const FanInfo& f) { return f.id == fan; });
}

FanEngine::Result FanHelperService::setFan(ClientId client, int64_t fan, const std::string& mode,
                                           double rpm) {
    if (mode != "auto" && mode != "manual") {
        return {false, "mode must be auto or manual"};
    }
    if (mode == "manual" && !std::isfinite(rpm)) {
        return {false, "speed must be a finite number"};
    }
    // Refused before anything converts it: the engine and its log turn the speed into an integer.
    if (mode == "manual" && std::abs(rpm) >= kMostRPM) {
        return {false, "speed must be below 1000000 rpm"};
    }
    if (!engine_ || !knows(fan)) {
        return {false, "no fan " + std::to_string(fan)};
    }
    if (mode == "auto") {
        auto result = engine_->setAuto(fan);
        auto fans = engine_->fans();
        if (std::none_of(fans.begin(), fans.end(), [](const FanInfo& f) { return f.manual; })) {
            holders_.clear();
            watching_ = false;
            settle();
        }
        return result;
    }
    auto result = engine_->setManual(fan, rpm);
    if (result.ok) {
        holders_.insert(client);
        watching_ = true;
        lastBeat_ = now_();
    } else if (!watching_) {
        // A set that failed half way (the mode taken, the speed refused) leaves no fan manual.
        settle();
    }
    return result;
}

bool FanHelperService::resetAll() {
    holders_.clear();
    watching_ = false;
    bool restored = engine_ ? engine_->restoreAuto() : true;
    return settle() && restored;
}

bool FanHelperService::settle() {
    if (!held_ || watching_) {
        return true;
    }
    bool done = !held_->anyHeld() || held_->handBack();
    if (done && owing_) {
        log("every fan is back under its own control");
    }
    owing_ = !done;
    return done;
}

void FanHelperService::heartbeat() {
    lastBeat_ = now_();
}

void FanHelperService::clientClosed(ClientId client) {
    if (holders_.erase(client) > 0) {
        restore("a client that held manual control left");
    }
}

void FanHelperService::checkHeartbeat() {
    if (watching_ && now_() - lastBeat_ >= heartbeatLimit) {
        restore("no heartbeat for 30 s");
    }
    if (owing_) {
        settle();
    }
}

void FanHelperService::shutdown() {
    if (watching_ || owing_) {
        restore("the helper is stopping");
    }
}

void FanHelperService::restore(const std::string& why) {
    log(why + ": every fan back to automatic control");
    resetAll();
}

} // namespace welmo::fanhelper
