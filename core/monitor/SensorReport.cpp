#include "core/monitor/SensorReport.hpp"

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

void to_json(welmo::json::Value& j, const SensorReport::Temperature& t) {
    j = welmo::json::Value::object();
    welmo::json::put(j, "name", t.name);
    welmo::json::put(j, "celsius", t.celsius);
}

void from_json(const welmo::json::Value& j, SensorReport::Temperature& t) {
    t.name = welmo::json::required<std::string>(j, "name");
    t.celsius = welmo::json::required<double>(j, "celsius");
}

void to_json(welmo::json::Value& j, const SensorReport::Battery& b) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "percent", b.percent);
    put(j, "charging", b.charging);
    put(j, "onAC", b.onAC);
    put(j, "minutesLeft", b.minutesLeft);
    put(j, "cycleCount", b.cycleCount);
    put(j, "healthPercent", b.healthPercent);
    put(j, "celsius", b.celsius);
    put(j, "adapterWatts", b.adapterWatts);
}

void from_json(const welmo::json::Value& j, SensorReport::Battery& b) {
    using welmo::json::optional;
    using welmo::json::required;
    b.percent = required<int64_t>(j, "percent");
    b.charging = required<bool>(j, "charging");
    b.onAC = required<bool>(j, "onAC");
    b.minutesLeft = optional<int64_t>(j, "minutesLeft");
    b.cycleCount = optional<int64_t>(j, "cycleCount");
    b.healthPercent = optional<int64_t>(j, "healthPercent");
    b.celsius = optional<double>(j, "celsius");
    b.adapterWatts = optional<int64_t>(j, "adapterWatts");
}

void to_json(welmo::json::Value& j, const SensorReport& r) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "model", r.model);
    put(j, "chip", r.chip);
    put(j, "osVersion", r.osVersion);
    put(j, "uptimeSeconds", r.uptimeSeconds);
    put(j, "cpuCelsius", r.cpuCelsius);
    put(j, "cpuMaxCelsius", r.cpuMaxCelsius);
    put(j, "gpuCelsius", r.gpuCelsius);
    put(j, "socMaxCelsius", r.socMaxCelsius);
    put(j, "temperatures", r.temperatures);
    put(j, "fans", r.fans);
    put(j, "hasFans", r.hasFans);
    put(j, "systemWatts", r.systemWatts);
    put(j, "gpuPercent", r.gpuPercent);
    put(j, "battery", r.battery);
    put(j, "networkInBytesPerSec", r.networkInBytesPerSec);
    put(j, "networkOutBytesPerSec", r.networkOutBytesPerSec);
    put(j, "connections", r.connections);
    put(j, "diskReadBytesPerSec", r.diskReadBytesPerSec);
    put(j, "diskWriteBytesPerSec", r.diskWriteBytesPerSec);
}

void from_json(const welmo::json::Value& j, SensorReport& r) {
    using welmo::json::optional;
    using welmo::json::required;
    r.model = required<std::string>(j, "model");
    r.chip = required<std::string>(j, "chip");
    r.osVersion = required<std::string>(j, "osVersion");
    r.uptimeSeconds = required<double>(j, "uptimeSeconds");
    r.cpuCelsius = optional<double>(j, "cpuCelsius");
    r.cpuMaxCelsius = optional<double>(j, "cpuMaxCelsius");
    r.gpuCelsius = optional<double>(j, "gpuCelsius");
    r.socMaxCelsius = optional<double>(j, "socMaxCelsius");
    r.temperatures = required<std::vector<SensorReport::Temperature>>(j, "temperatures");
    r.fans = required<std::vector<FanInfo>>(j, "fans");
    r.hasFans = required<bool>(j, "hasFans");
    r.systemWatts = optional<double>(j, "systemWatts");
    r.gpuPercent = optional<int64_t>(j, "gpuPercent");
    r.battery = optional<SensorReport::Battery>(j, "battery");
    r.networkInBytesPerSec = required<double>(j, "networkInBytesPerSec");
    r.networkOutBytesPerSec = required<double>(j, "networkOutBytesPerSec");
    r.connections = optional<std::vector<NetworkConnection>>(j, "connections");
    r.diskReadBytesPerSec = required<double>(j, "diskReadBytesPerSec");
    r.diskWriteBytesPerSec = required<double>(j, "diskWriteBytesPerSec");
}

} // namespace welmo
