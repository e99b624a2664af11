/*
 * Hands back a copy of whatever readings the test stored; nothing is measured.
 */
#pragma once

#include "platform/HIDSensors.hpp"

namespace welmo::platform::fake {

class FakeHIDSensors final : public HIDSensors {
  public:
    std::vector<TemperatureReading> readings;
    std::vector<TemperatureReading> temperatures() override { return readings; }
};

} // namespace welmo::platform::fake
