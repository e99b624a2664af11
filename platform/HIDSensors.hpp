#pragma once
// Temperature sensors by product name. Several sensors may share one name; the caller averages them.
// Linux: hwmon temp*_input with their labels, and the thermal zones hwmon does not already show.

#include "platform/Slot.hpp"

#include <memory>
#include <string>
#include <vector>

namespace welmo::platform {

struct TemperatureReading {
    std::string name;
    double celsius = 0;
};

class HIDSensors {
  public:
    virtual ~HIDSensors() = default;
    virtual std::vector<TemperatureReading> temperatures() = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<HIDSensors>& hidSensorsSlot();
inline std::shared_ptr<HIDSensors> hidSensors() {
    return hidSensorsSlot().get();
}

std::shared_ptr<HIDSensors> makeLinuxHIDSensors(const std::string& sysRoot);

} // namespace welmo::platform
