#pragma once
// One complete sample of the machine, as the sampler builds it and the status file stores it.

#include "core/monitor/Assessment.hpp"
#include "core/monitor/Health.hpp"
#include "core/monitor/LongCPUProcess.hpp"
#include "core/monitor/ProcessRecords.hpp"
#include "core/monitor/SensorReport.hpp"
#include "core/monitor/SystemMetrics.hpp"
#include "core/monitor/ZombieReport.hpp"

#include <optional>
#include <vector>

namespace welmo {

struct WelmoSnapshot {
    SystemMetrics metrics;
    Assessment assessment;
    // Among the 15 busiest or the 15 largest, in the sampler's process order; at most 30.
    std::vector<ProcessSample> processes;
    // Heaviest first, at most 20.
    std::vector<AppGroup> apps;
    // Every AI task in the process order, at most 40.
    std::vector<ProcessSample> aiTasks;
    // The sampler always sets these four; a decoded document may lack them.
    std::optional<SensorReport> sensors;
    std::optional<Health> health;
    std::optional<ZombieReport> zombies;
    std::optional<std::vector<LongCPUProcess>> longCPU;
};

// The first five keys are required; the other four may be missing or null; unknown keys are ignored.
WELMO_RECORD(WelmoSnapshot);

} // namespace welmo
