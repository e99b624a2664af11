#include "core/monitor/SystemMetrics.hpp"

#include "core/common/Fields.hpp"

#include <algorithm>

namespace welmo {

namespace {

// Counters only grow; one that went back means a failed or reset reading, not 2^64 of activity.
uint64_t growth(uint64_t previous, uint64_t current) {
    return current >= previous ? current - previous : 0;
}

const char* thermalText(platform::ThermalState state) {
    switch (state) {
    case platform::ThermalState::nominal:
        return "nominal";
    case platform::ThermalState::fair:
        return "fair";
    case platform::ThermalState::serious:
        return "serious";
    case platform::ThermalState::critical:
        return "critical";
    case platform::ThermalState::unknown:
        break;
    }
    return "unknown";
}

std::string pressureText(std::optional<int64_t> level) {
    if (level == 2) {
        return "warning";
    }
    if (level == 4) {
        return "critical";
    }
    return "normal";
}

std::string lastComponent(const std::string& path) {
    if (path == "/") {
        return path;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

} // namespace

SystemReading SystemReading::now() {
    return now(*platform::systemInfo());
}

SystemReading SystemReading::now(const platform::SystemInfo& info) {
    SystemReading r;
    if (auto ticks = info.processorTicks()) {
        r.busyTicks = ticks->busy;
        r.totalTicks = ticks->total;
    }
    r.time = info.systemUptime();
    r.swapOuts = info.swapOutCount();
    return r;
}

std::optional<SystemReading::VMStatistics> SystemReading::vmStatistics() {
    return platform::systemInfo()->vmStatistics();
}

SystemMetrics SystemMetrics::make(const SystemReading& previous, const SystemReading& current) {
    return make(previous, current, *platform::systemInfo(), welmo::Clock::now());
}

SystemMetrics SystemMetrics::make(const SystemReading& previous, const SystemReading& current,
                                  const platform::SystemInfo& info, welmo::Date now) {
    SystemMetrics m;
    m.cpu.logicalCores = info.activeProcessorCount();

    uint64_t totalGrowth = growth(previous.totalTicks, current.totalTicks);
    if (totalGrowth > 0) {
        double busy = double(growth(previous.busyTicks, current.busyTicks));
        m.cpu.usage = std::min(busy / double(totalGrowth), 1.0);
    }

    auto loads = info.loadAverages();
    m.cpu.loadAverage1m = loads.size() > 0 ? loads[0] : 0.0;
    m.cpu.loadAverage5m = loads.size() > 1 ? loads[1] : 0.0;

    m.cpu.performanceCores = info.sysctlInt("hw.perflevel0.physicalcpu").value_or(m.cpu.logicalCores);
    m.cpu.efficiencyCores = info.sysctlInt("hw.perflevel1.physicalcpu").value_or(0);

    m.sampleSeconds = std::max(current.time - previous.time, 0.001);

    m.memory.totalBytes = info.physicalMemory();
    m.memory.availableBytes = m.memory.totalBytes;
    // Without a good count on each side there is no rate: one side alone is a total since boot.
    if (previous.swapOuts && current.swapOuts) {
        m.memory.swapOutsPerSecond = double(growth(*previous.swapOuts, *current.swapOuts)) / m.sampleSeconds;
    }

    // The swap-out count came with the readings; only the page counts are read here.
    if (auto vm = info.memoryPages()) {
        uint64_t p = vm->pageSize;
        uint64_t app = vm->purgeable > vm->internal ? 0 : vm->internal - vm->purgeable;
        m.memory.appBytes = app * p;
        m.memory.wiredBytes = vm->wired * p;
        m.memory.compressedBytes = vm->compressor * p;
        m.memory.cachedBytes = (vm->external + vm->purgeable) * p;
        m.memory.usedBytes =
            std::min(m.memory.appBytes + m.memory.wiredBytes + m.memory.compressedBytes, m.memory.totalBytes);
        m.memory.availableBytes = m.memory.totalBytes - m.memory.usedBytes;
    }

    m.memory.pressure = pressureText(info.sysctlInt("kern.memorystatus_vm_pressure_level"));

    if (auto swap = info.swapUsage()) {
        m.memory.swapTotalBytes = swap->total;
        m.memory.swapUsedBytes = swap->used;
    }

    m.thermalState = thermalText(info.thermalState());
    m.timestamp = now;
    m.volumes = mountedVolumes(info);
    m.lowPowerMode = info.lowPowerMode();
    m.cpu.freeCores = (1.0 - m.cpu.usage) * double(m.cpu.logicalCores);
    return m;
}

std::optional<SystemMetrics::Volume> SystemMetrics::startupVolume() const {
    for (const auto& v : volumes) {
        if (v.path == "/") {
            return v;
        }
    }
    if (volumes.empty()) {
        return std::nullopt;
    }
    return volumes.front();
}

std::optional<int64_t> SystemMetrics::sysctlInt(const std::string& name) {
    return platform::systemInfo()->sysctlInt(name);
}

std::vector<SystemMetrics::Volume> SystemMetrics::mountedVolumes() {
    return mountedVolumes(*platform::systemInfo());
}

std::vector<SystemMetrics::Volume> SystemMetrics::mountedVolumes(const platform::SystemInfo& info) {
    auto paths = info.mountedVolumePaths().value_or(std::vector<std::string>{"/"});
    std::vector<Volume> out;
    for (const auto& path : paths) {
        auto values = info.volumeValues(path);
        if (!values) {
            continue;
        }
        if (values->isLocal == false || values->isReadOnly == true) {
            continue;
        }
        if (!values->totalCapacity || *values->totalCapacity <= 0) {
            continue;
        }
        Volume v;
        v.path = path;
        v.name = values->name.value_or(lastComponent(path));
        v.totalBytes = *values->totalCapacity;
        v.freeBytes = values->availableCapacityForImportantUsage.value_or(0);
        out.push_back(std::move(v));
    }
    return out;
}

WELMO_FIELDS(SystemMetrics::CPU, WELMO_FIELD(usage), WELMO_FIELD(logicalCores), WELMO_FIELD(performanceCores),
             WELMO_FIELD(efficiencyCores), WELMO_FIELD(loadAverage1m), WELMO_FIELD(loadAverage5m),
             WELMO_FIELD(freeCores))

WELMO_FIELDS(SystemMetrics::Memory, WELMO_FIELD(totalBytes), WELMO_FIELD(usedBytes), WELMO_FIELD(appBytes),
             WELMO_FIELD(wiredBytes), WELMO_FIELD(compressedBytes), WELMO_FIELD(cachedBytes),
             WELMO_FIELD(availableBytes), WELMO_FIELD(pressure), WELMO_FIELD(swapUsedBytes),
             WELMO_FIELD(swapTotalBytes), WELMO_FIELD(swapOutsPerSecond))

WELMO_FIELDS(SystemMetrics::Volume, WELMO_FIELD(path), WELMO_FIELD(name), WELMO_FIELD(totalBytes),
             WELMO_FIELD(freeBytes))

WELMO_FIELDS(SystemMetrics, WELMO_FIELD(timestamp), WELMO_FIELD(sampleSeconds), WELMO_FIELD(cpu),
             WELMO_FIELD(memory), WELMO_FIELD(volumes), WELMO_FIELD(thermalState), WELMO_FIELD(lowPowerMode))

} // namespace welmo
