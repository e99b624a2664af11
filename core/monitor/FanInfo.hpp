#pragma once
// One fan as the system management controller reports it.

#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>

namespace welmo {

struct FanInfo {
    int64_t id = 0;    // index from 0; the list may have gaps
    double rpm = 0;    // actual speed
    double minRPM = 0; // 0 when the controller does not say
    double maxRPM = 0; // 0 when the controller does not say
    std::optional<double> targetRPM;
    bool manual = false; // forced mode

    bool operator==(const FanInfo&) const = default;
};

WELMO_RECORD(FanInfo);

} // namespace welmo
