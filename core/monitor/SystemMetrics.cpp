#include "core/monitor/SystemMetrics.hpp"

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
    if (auto vm = info.vmStatistics()) {
        r.swapOuts = vm->swapOuts;
    }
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

    if (auto vm = info.vmStatistics()) {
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

void to_json(welmo::json::Value& j, const SystemMetrics::CPU& c) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "usage", c.usage);
    put(j, "logicalCores", c.logicalCores);
    put(j, "performanceCores", c.performanceCores);
    put(j, "efficiencyCores", c.efficiencyCores);
    put(j, "loadAverage1m", c.loadAverage1m);
    put(j, "loadAverage5m", c.loadAverage5m);
    put(j, "freeCores", c.freeCores);
}

void from_json(const welmo::json::Value& j, SystemMetrics::CPU& c) {
    using welmo::json::required;
    c.usage = required<double>(j, "usage");
    c.logicalCores = required<int64_t>(j, "logicalCores");
    c.performanceCores = required<int64_t>(j, "performanceCores");
    c.efficiencyCores = required<int64_t>(j, "efficiencyCores");
    c.loadAverage1m = required<double>(j, "loadAverage1m");
    c.loadAverage5m = required<double>(j, "loadAverage5m");
    c.freeCores = required<double>(j, "freeCores");
}

void to_json(welmo::json::Value& j, const SystemMetrics::Memory& m) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "totalBytes", m.totalBytes);
    put(j, "usedBytes", m.usedBytes);
    put(j, "appBytes", m.appBytes);
    put(j, "wiredBytes", m.wiredBytes);
    put(j, "compressedBytes", m.compressedBytes);
    put(j, "cachedBytes", m.cachedBytes);
    put(j, "availableBytes", m.availableBytes);
    put(j, "pressure", m.pressure);
    put(j, "swapUsedBytes", m.swapUsedBytes);
    put(j, "swapTotalBytes", m.swapTotalBytes);
    put(j, "swapOutsPerSecond", m.swapOutsPerSecond);
}

void from_json(const welmo::json::Value& j, SystemMetrics::Memory& m) {
    using welmo::json::required;
    m.totalBytes = required<uint64_t>(j, "totalBytes");
    m.usedBytes = required<uint64_t>(j, "usedBytes");
    m.appBytes = required<uint64_t>(j, "appBytes");
    m.wiredBytes = required<uint64_t>(j, "wiredBytes");
    m.compressedBytes = required<uint64_t>(j, "compressedBytes");
    m.cachedBytes = required<uint64_t>(j, "cachedBytes");
    m.availableBytes = required<uint64_t>(j, "availableBytes");
    m.pressure = required<std::string>(j, "pressure");
    m.swapUsedBytes = required<uint64_t>(j, "swapUsedBytes");
    m.swapTotalBytes = required<uint64_t>(j, "swapTotalBytes");
    m.swapOutsPerSecond = required<double>(j, "swapOutsPerSecond");
}

void to_json(welmo::json::Value& j, const SystemMetrics::Volume& v) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "path", v.path);
    put(j, "name", v.name);
    put(j, "totalBytes", v.totalBytes);
    put(j, "freeBytes", v.freeBytes);
}

void from_json(const welmo::json::Value& j, SystemMetrics::Volume& v) {
    using welmo::json::required;
    v.path = required<std::string>(j, "path");
    v.name = required<std::string>(j, "name");
    v.totalBytes = required<int64_t>(j, "totalBytes");
    v.freeBytes = required<int64_t>(j, "freeBytes");
}

void to_json(welmo::json::Value& j, const SystemMetrics& m) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "timestamp", m.timestamp);
    put(j, "sampleSeconds", m.sampleSeconds);
    put(j, "cpu", m.cpu);
    put(j, "memory", m.memory);
    put(j, "volumes", m.volumes);
    put(j, "thermalState", m.thermalState);
    put(j, "lowPowerMode", m.lowPowerMode);
}

void from_json(const welmo::json::Value& j, SystemMetrics& m) {
    using welmo::json::required;
    m.timestamp = required<welmo::Date>(j, "timestamp");
    m.sampleSeconds = required<double>(j, "sampleSeconds");
    m.cpu = required<SystemMetrics::CPU>(j, "cpu");
    m.memory = required<SystemMetrics::Memory>(j, "memory");
    m.volumes = required<std::vector<SystemMetrics::Volume>>(j, "volumes");
    m.thermalState = required<std::string>(j, "thermalState");
    m.lowPowerMode = required<bool>(j, "lowPowerMode");
}

} // namespace welmo
