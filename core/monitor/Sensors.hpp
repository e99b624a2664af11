#pragma once
// One sensor report per sample: model and system texts, temperatures from the controller and the
// temperature sensors, fans, power, graphics load, battery, and the network and disk rates.

#include "core/monitor/SensorCounters.hpp"
#include "core/monitor/SensorReport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::Sensors {

// Never fails: a source that cannot be read leaves its fields absent, empty or zero. Safe from any
// thread; the controller work runs under one process-wide lock.
SensorReport read(const std::optional<SensorCounters>& previous, const SensorCounters& current);

SensorCounters counters();
// One entry per sensor name (the mean of its readings), sorted by name.
std::vector<SensorReport::Temperature> hidTemperatures();
// Cumulative bytes read and written by the disks.
std::pair<uint64_t, uint64_t> diskCounters();
std::optional<SensorReport::Battery> battery();
std::optional<int64_t> gpuPercent();
double uptime();
// "hw.model" and "machdep.cpu.brand_string"; nothing for other names or when unknown.
std::optional<std::string> sysctlString(std::string_view name);

} // namespace welmo::Sensors
