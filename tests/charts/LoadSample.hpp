#pragma once
// A load sample of a quiet eight-core machine at a given second, for the chart and dial tests.

#include "core/common/Date.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <chrono>
#include <cstdint>

namespace welmo::test_charts {

inline constexpr double kGiB = 1073741824.0;
inline const Date kStart = *parseISO8601("2026-12-12T13:00:00Z");

inline WelmoSnapshot sampleAt(double seconds, double cpu = 0.37) {
    WelmoSnapshot s;
    s.metrics.timestamp = kStart + std::chrono::seconds(int64_t(seconds));
    s.metrics.cpu.usage = cpu;
    s.metrics.cpu.freeCores = 5;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.usedBytes = uint64_t(6 * kGiB);
    s.metrics.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(100 * kGiB)}};
    s.metrics.thermalState = "nominal";
    SensorReport r;
    r.cpuCelsius = 55;
    r.networkInBytesPerSec = 1048576;
    s.sensors = r;
    return s;
}

} // namespace welmo::test_charts
