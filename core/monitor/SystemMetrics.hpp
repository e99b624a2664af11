#pragma once
// Machine-wide figures of one sample. A SystemReading holds the cumulative counters of one moment;
// SystemMetrics::make turns two readings into rates and adds the instantaneous figures.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"
#include "platform/SystemInfo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct SystemReading {
    // Uptime in seconds when the ticks were read.
    double time = 0;
    uint64_t busyTicks = 0;
    uint64_t totalTicks = 0;
    // Absent when it could not be read: a zero would make the next good count look like growth.
    std::optional<uint64_t> swapOuts;

    using VMStatistics = platform::VMStatistics;

    // Never fails: a source that cannot be read contributes zeros.
    static SystemReading now();
    static SystemReading now(const platform::SystemInfo& info);
    static std::optional<VMStatistics> vmStatistics();

    bool operator==(const SystemReading&) const = default;
};

struct SystemMetrics {
    struct CPU {
        // Busy fraction of all processors between the two readings, 0.0 to 1.0.
        double usage = 0;
        int64_t logicalCores = 0;
        int64_t performanceCores = 0;
        int64_t efficiencyCores = 0;
        double loadAverage1m = 0;
        double loadAverage5m = 0;
        double freeCores = 0;
        bool operator==(const CPU&) const = default;
    };
    struct Memory {
        uint64_t totalBytes = 0;
        uint64_t usedBytes = 0;
        uint64_t appBytes = 0;
        uint64_t wiredBytes = 0;
        uint64_t compressedBytes = 0;
        uint64_t cachedBytes = 0;
        uint64_t availableBytes = 0;
        std::string pressure = "normal"; // "normal", "warning", "critical"
        uint64_t swapUsedBytes = 0;
        uint64_t swapTotalBytes = 0;
        double swapOutsPerSecond = 0;
        bool operator==(const Memory&) const = default;
    };
    struct Volume {
        std::string path;
        std::string name;
        int64_t totalBytes = 0;
        int64_t freeBytes = 0;
        bool operator==(const Volume&) const = default;
    };

    welmo::Date timestamp;
    double sampleSeconds = 0.001;
    CPU cpu;
    Memory memory;
    std::vector<Volume> volumes;
    std::string thermalState = "unknown"; // "nominal", "fair", "serious", "critical", "unknown"
    bool lowPowerMode = false;

    // On the first sample the caller passes the current reading as the previous one too.
    static SystemMetrics make(const SystemReading& previous, const SystemReading& current);
    static SystemMetrics make(const SystemReading& previous, const SystemReading& current,
                              const platform::SystemInfo& info, welmo::Date now);

    // The volume at "/", else the first; absent when there are none.
    std::optional<Volume> startupVolume() const;

    static std::optional<int64_t> sysctlInt(const std::string& name);
    static std::vector<Volume> mountedVolumes();
    static std::vector<Volume> mountedVolumes(const platform::SystemInfo& info);

    bool operator==(const SystemMetrics&) const = default;
};

WELMO_RECORD(SystemMetrics::CPU);
WELMO_RECORD(SystemMetrics::Memory);
WELMO_RECORD(SystemMetrics::Volume);
WELMO_RECORD(SystemMetrics);

} // namespace welmo
