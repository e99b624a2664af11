#include "core/monitor/SensorReport.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

std::optional<NetworkConnection> SensorReport::primaryConnection() const {
    if (!connections || connections->empty()) {
        return std::nullopt;
    }
    for (const auto& c : *connections) {
        if (c.primary) {
            return c;
        }
    }
    return connections->front();
}

std::optional<NetworkConnection> SensorReport::primaryConnection(const std::optional<SensorReport>& report) {
    return report ? report->primaryConnection() : std::nullopt;
}

WELMO_FIELDS(SensorReport::Temperature, WELMO_FIELD(name), WELMO_FIELD(celsius))

WELMO_FIELDS(SensorReport::Battery, WELMO_FIELD(percent), WELMO_FIELD(charging), WELMO_FIELD(onAC),
             WELMO_FIELD(minutesLeft), WELMO_FIELD(cycleCount), WELMO_FIELD(healthPercent),
             WELMO_FIELD(celsius), WELMO_FIELD(adapterWatts))

WELMO_FIELDS(SensorReport, WELMO_FIELD(model), WELMO_FIELD(chip), WELMO_FIELD(osVersion),
             WELMO_FIELD(uptimeSeconds), WELMO_FIELD(cpuCelsius), WELMO_FIELD(cpuMaxCelsius),
             WELMO_FIELD(gpuCelsius), WELMO_FIELD(socMaxCelsius), WELMO_FIELD(temperatures),
             WELMO_FIELD(fans), WELMO_FIELD(hasFans), WELMO_FIELD(systemWatts), WELMO_FIELD(gpuPercent),
             WELMO_FIELD(battery), WELMO_FIELD(networkInBytesPerSec), WELMO_FIELD(networkOutBytesPerSec),
             WELMO_FIELD(connections), WELMO_FIELD(diskReadBytesPerSec), WELMO_FIELD(diskWriteBytesPerSec))

} // namespace welmo
