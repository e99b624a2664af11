#pragma once
// Power sources and the internal battery, in the terms of the power-source description and the smart
// battery's registry. Linux: /sys/class/power_supply.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

// One power source's description.
struct PowerSource {
    std::string type;                            // "InternalBattery" for the machine's own battery
    std::optional<int64_t> currentCapacity;      // "Current Capacity"
    std::optional<int64_t> maxCapacity;          // "Max Capacity"
    std::optional<int64_t> timeToEmpty;          // "Time to Empty", minutes
    std::optional<bool> isCharging;              // "Is Charging"
    std::optional<std::string> powerSourceState; // "AC Power" or "Battery Power"
};

// The smart battery's figures; each absent when the battery does not give it.
struct SmartBattery {
    std::optional<int64_t> cycleCount;
    std::optional<int64_t> nominalChargeCapacity;
    std::optional<int64_t> rawMaxCapacity;
    std::optional<int64_t> designCapacity;
    std::optional<int64_t> temperatureHundredths; // hundredths of a degree Celsius
    std::optional<int64_t> adapterWatts;
};

class Power {
  public:
    virtual ~Power() = default;
    // Nothing when the power sources cannot be read at all.
    virtual std::optional<std::vector<PowerSource>> powerSources() = 0;
    virtual std::optional<SmartBattery> smartBattery() = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<Power>& powerSlot();
inline std::shared_ptr<Power> power() {
    return powerSlot().get();
}

std::shared_ptr<Power> makeLinuxPower(const std::string& sysRoot);

} // namespace welmo::platform
