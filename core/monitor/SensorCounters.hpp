#pragma once
// The cumulative byte counters of one moment; two of them make the network and disk rates.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace welmo {

// Interface name → (received bytes, sent bytes), cumulative as the system keeps them.
using InterfaceCounters = std::map<std::string, std::pair<uint64_t, uint64_t>>;

struct SensorCounters {
    double time = 0; // seconds since the system started
    InterfaceCounters interfaces;
    uint64_t diskRead = 0;
    uint64_t diskWrite = 0;

    bool operator==(const SensorCounters&) const = default;
};

} // namespace welmo
