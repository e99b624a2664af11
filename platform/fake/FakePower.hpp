/*
 * Hands back whatever the test stores in `sources` and `battery`, copied on each call; an empty
 * optional means no reading.
 */
#pragma once

#include "platform/Power.hpp"

namespace welmo::platform::fake {

class FakePower final : public Power {
  public:
    std::optional<std::vector<PowerSource>> sources;
    std::optional<SmartBattery> battery;
    std::optional<std::vector<PowerSource>> powerSources() override { return sources; }
    std::optional<SmartBattery> smartBattery() override { return battery; }
};

} // namespace welmo::platform::fake
