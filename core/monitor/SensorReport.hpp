#pragma once
// What the machine's sensors say in one sample: model, temperatures, fans, power, GPU, battery and
// the network and disk rates.

#include "core/monitor/FanInfo.hpp"
#include "core/monitor/NetworkConnection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct SensorReport {
    struct Temperature {
        std::string name;
        double celsius = 0;
        bool operator==(const Temperature&) const = default;
    };

    struct Battery {
        int64_t percent = 0;
        bool charging = false;
        bool onAC = false;
        std::optional<int64_t> minutesLeft;
        std::optional<int64_t> cycleCount;
        std::optional<int64_t> healthPercent; // at most 100
        std::optional<double> celsius;
        std::optional<int64_t> adapterWatts;
        bool operator==(const Battery&) const = default;
    };

    std::string model = "Mac";
    std::string chip;
    std::string osVersion;
    double uptimeSeconds = 0;
    std::optional<double> cpuCelsius;
    std::optional<double> cpuMaxCelsius;
    std::optional<double> gpuCelsius;
    std::optional<double> socMaxCelsius;
    std::vector<Temperature> temperatures; // sorted by name
    std::vector<FanInfo> fans;             // in index order
    bool hasFans = false;
    std::optional<double> systemWatts;
    std::optional<int64_t> gpuPercent;
    std::optional<Battery> battery;
    double networkInBytesPerSec = 0;
    double networkOutBytesPerSec = 0;
    // Always present in a report the sensors build; absent only in a decoded one that lacked it.
    std::optional<std::vector<NetworkConnection>> connections;
    double diskReadBytesPerSec = 0;
    double diskWriteBytesPerSec = 0;

    // The connection the views show: the first primary one, else the first one.
    std::optional<NetworkConnection> primaryConnection() const;
    static std::optional<NetworkConnection> primaryConnection(const std::optional<SensorReport>& report);

    bool operator==(const SensorReport&) const = default;
};

WELMO_RECORD(SensorReport::Temperature);
WELMO_RECORD(SensorReport::Battery);
WELMO_RECORD(SensorReport);

} // namespace welmo
