/*
 * Reports whatever the test has stored. An empty optional field passes through as no reading, and
 * the sysctl and volume lookups give none for a name or path missing from their map.
 */
#pragma once

#include "platform/SystemInfo.hpp"

#include <map>

namespace welmo::platform::fake {

// Every answer is a plain field that the test sets.
class FakeSystemInfo final : public SystemInfo {
  public:
    std::optional<ProcessorTicks> ticks;
    double uptime = 0;
    std::optional<VMStatistics> vm;
    // Defaults to eight active processors.
    int64_t processors = 8;
    // 16 << 30 is 16 GiB, that is 17179869184 bytes.
    uint64_t memory = 16ull << 30;
    // Empty by default, so the load averages come back as an empty list.
    std::vector<double> loads;
    std::map<std::string, int64_t> sysctl;
    std::optional<SwapUsage> swap;
    ThermalState thermal = ThermalState::nominal;
    bool lowPower = false;
    // Starts as an empty list rather than no value, so by default the volume listing succeeds with
    // nothing in it.
    std::optional<std::vector<std::string>> volumePaths = std::vector<std::string>{};
    std::map<std::string, VolumeValues> volumes;

    std::optional<ProcessorTicks> processorTicks() const override { return ticks; }
    double systemUptime() const override { return uptime; }
    std::optional<VMStatistics> vmStatistics() const override { return vm; }
    int64_t activeProcessorCount() const override { return processors; }
    uint64_t physicalMemory() const override { return memory; }
    std::vector<double> loadAverages() const override { return loads; }
    std::optional<int64_t> sysctlInt(const std::string& name) const override {
        auto it = sysctl.find(name);
        return it == sysctl.end() ? std::nullopt : std::optional<int64_t>(it->second);
    }
    std::optional<SwapUsage> swapUsage() const override { return swap; }
    ThermalState thermalState() const override { return thermal; }
    bool lowPowerMode() const override { return lowPower; }
    std::optional<std::vector<std::string>> mountedVolumePaths() const override { return volumePaths; }
    std::optional<VolumeValues> volumeValues(const std::string& path) const override {
        auto it = volumes.find(path);
        return it == volumes.end() ? std::nullopt : std::optional<VolumeValues>(it->second);
    }
};

} // namespace welmo::platform::fake
