/*
 * Answers the fan keys over hwmon sysfs. The constructor numbers every fan input channel in the
 * sensor layer's order and keeps those with both a speed file and a mode file. Reads go to the
 * sensor client, except a taken fan's mode key. A mode write of 1 first records the fan in
 * `taken_` and only then writes the mode file. Target writes reach taken fans only and are never
 * set below the floor.
 */
#include "HwmonFans.hpp"

#include "HwmonFiles.hpp"
#include "core/fan/FanEngine.hpp"
#include "platform/linux/SMCClientHwmon.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <unistd.h>

namespace welmo::fanhelper {

namespace {

// The four characters of the key, most significant byte first.
std::string text(uint32_t key) {
    return {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
}

// "F<i>Md" or "F<i>Tg" with a one-digit fan index, as the sensor layer names them.
std::optional<int64_t> fanOf(const std::string& key, const char* suffix) {
    // Exactly four characters with one digit: "F3Md" with suffix "Md" gives 3. No fan past index 9
    // can be named, which is why the constructor skips those.
    if (key.size() != 4 || key[0] != 'F' || key[1] < '0' || key[1] > '9' || key.substr(2) != suffix) {
        return std::nullopt;
    }
    return key[1] - '0';
}

std::optional<double> floatOf(std::span<const uint8_t> b) {
    if (b.size() != 4) {
        return std::nullopt;
    }
    // The bytes are read least significant first; a NaN or infinite float gives nothing, so such a
    // target is refused.
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    double v = std::bit_cast<float>(bits);
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

bool present(const std::string& root, const std::string& relative) {
    // Only existence is checked, not writability and not whether the path stays beneath the root.
    return ::access((root + "/" + relative).c_str(), F_OK) == 0;
}

} // namespace

HwmonFans::HwmonFans(std::string sysRoot, std::shared_ptr<platform::SMCClient> reader, std::string stateFile,
                     std::function<void(const std::string&)> log)
    : root_(std::move(sysRoot)), reader_(std::move(reader)), taken_(std::move(stateFile), std::move(log)) {
    // Trailing slashes are trimmed so that the substr below cuts exactly "root/" from each device
    // folder.
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    // The same fans in the same order as the sensor layer's keys, so F<i> is the same fan here.
    int64_t index = 0;
    for (const auto& device : platform::hwmon::devices(root_)) {
        std::string folder = device.folder.substr(root_.size() + 1);
        for (int n : platform::hwmon::channels(device.folder, "fan", "_input")) {
            // The index advances for every fan input, even one dropped below, so F<i> keeps the
            // sensor layer's numbering.
            int64_t fan = index++;
            if (fan > 9) {
                continue;
            }
            std::string f = folder + "/fan" + std::to_string(n);
            std::string pwm = folder + "/pwm" + std::to_string(n);
            Channel c{fan};
            c.min = present(root_, f + "_min") ? f + "_min" : "";
            c.max = present(root_, f + "_max") ? f + "_max" : "";
            // A pwm duty is used only when the fan has a maximum, since a speed in rpm is
            // converted against it.
            if (present(root_, f + "_target")) {
                c.speed = f + "_target";
            } else if (present(root_, f + "_output")) {
                c.speed = f + "_output";
            } else if (present(root_, pwm) && !c.max.empty()) {
                c.speed = pwm;
                c.duty = true;
            }
            c.mode = present(root_, f + "_manual")     ? f + "_manual"
                     : present(root_, pwm + "_enable") ? pwm + "_enable"
                                                       : "";
            // A fan lacking either file is never written; its reads fall through to the sensor
            // client.
            if (!c.speed.empty() && !c.mode.empty()) {
                channels_.push_back(std::move(c));
            }
        }
    }
}

const HwmonFans::Channel* HwmonFans::channel(int64_t fan) const {
    auto it =
        std::find_if(channels_.begin(), channels_.end(), [fan](const Channel& c) { return c.fan == fan; });
    return it == channels_.end() ? nullptr : &*it;
}

std::optional<double> HwmonFans::number(const std::string& relative) const {
    if (relative.empty()) {
        return std::nullopt;
    }
    auto line = hwmonfiles::read(root_, relative);
    long v = 0;
    // Only the leading integer counts: "1200" gives 1200, and text that does not start with digits
    // gives nothing.
    if (!line || line->empty() ||
        std::from_chars(line->data(), line->data() + line->size(), v).ec != std::errc()) {
        return std::nullopt;
    }
    return double(v);
}

std::optional<long> HwmonFans::floorOf(const Channel& c) const {
    auto min = number(c.min);
    auto max = number(c.max);
    // The fan's own minimum counts only when it is positive and below the maximum, if one exists.
    bool ownMinimum = min && *min > 0 && (!max || *min < *max);
    if (c.duty) {
        if (!max || *max <= 0) {
            return std::nullopt;
        }
        double share = ownMinimum ? *min / *max : FanEngine::floorShare;
        // Worked example: min 1000 and max 4000 give a share of 0.25, and 255 × 0.25 = 63.75
        // rounds up to 64.
        return std::lround(std::ceil(255.0 * share));
    }
    if (ownMinimum) {
        return std::lround(*min);
    }
    // Without its own minimum, the floor is a share of the maximum, or 1 when no maximum is known.
    return max && *max > 0 ? std::lround(std::ceil(*max * FanEngine::floorShare)) : 1;
}

std::optional<std::vector<uint8_t>> HwmonFans::readBytes(uint32_t key, uint32_t size) {
    auto fan = fanOf(text(key), "Md");
    const Channel* c = fan ? channel(*fan) : nullptr;
    if (!c || size == 0) {
        return reader_->readBytes(key, size);
    }
    // Manual only while the helper holds the fan and the mode file reads exactly "1"; a fan
    // switched by anyone else reads 0.
    bool manual = taken_.find(*fan) && hwmonfiles::read(root_, c->mode) == "1";
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = manual ? 1 : 0;
    return bytes;
}

bool HwmonFans::take(const Channel& c) {
    // A fan already taken keeps its first record, so a second take never overwrites the found mode
    // with "1".
    if (taken_.find(c.fan)) {
        return true;
    }
    auto modeFound = hwmonfiles::read(root_, c.mode);
    if (!modeFound || modeFound->empty()) {
        return false;
    }
    TakenFan record{c.fan, root_, c.mode, *modeFound, c.speed};
    auto floor = floorOf(c);
    // The speed found is raised to the floor, and is kept only when both are known.
    if (auto found = number(c.speed); found && floor) {
        record.speedFound = std::to_string(std::max(std::lround(*found), *floor));
    }
    // Full speed is the fallback that handBack writes when the mode will not go back.
    if (c.duty) {
        record.fullSpeed = "255";
    } else if (auto max = number(c.max); max && *max > 0) {
        record.fullSpeed = std::to_string(std::lround(*max));
    }
    return taken_.take(std::move(record));
}

bool HwmonFans::writeSpeed(const Channel& c, double rpm) {
    auto floor = floorOf(c);
    // A duty channel gets a floor only when its maximum is positive, so the division below never
    // sees a zero or missing maximum.
    if (!floor || rpm < 0 || rpm >= 1e6) {
        return false;
    }
    long value = std::lround(rpm);
    if (c.duty) {
        auto max = number(c.max);
        // Worked example: a maximum of 4000 and 2000 rpm give 127.5, which rounds to 128.
        value = std::lround(std::clamp(rpm * 255.0 / *max, 0.0, 255.0));
    }
    // A value under the floor is raised to it: a floor of 64 turns 40 into 64.
    return hwmonfiles::write(root_, c.speed, std::to_string(std::max(value, *floor)));
}

bool HwmonFans::writeBytes(uint32_t key, std::span<const uint8_t> bytes) {
    std::string name = text(key);
    if (auto fan = fanOf(name, "Md")) {
        const Channel* c = channel(*fan);
        // Only a single byte of 0 or 1 is a mode.
        if (!c || bytes.size() != 1 || bytes[0] > 1) {
            return false;
        }
        if (bytes[0] == 0) {
            // A fan the helper never took stays under whatever control it has.
            return !taken_.find(c->fan) || taken_.handBack(c->fan);
        }
        // The record is saved before the mode file is written, so a fan can never be manual
        // without its record.
        return take(*c) && hwmonfiles::write(root_, c->mode, "1");
    }
    if (auto fan = fanOf(name, "Tg")) {
        const Channel* c = channel(*fan);
        auto rpm = floatOf(bytes);
        return c && rpm && taken_.find(c->fan) && writeSpeed(*c, *rpm);
    }
    return false;
}

bool HwmonFans::writable() const {
    // True when at least one kept fan can have both its mode file and its speed file opened for
    // writing.
    return std::any_of(channels_.begin(), channels_.end(), [this](const Channel& c) {
        return hwmonfiles::writable(root_, c.mode) && hwmonfiles::writable(root_, c.speed);
    });
}

} // namespace welmo::fanhelper
