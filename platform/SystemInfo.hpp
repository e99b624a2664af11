#pragma once
// Machine-wide figures: processor ticks, memory pages, swap, load, pressure, thermal state and the
// mounted volumes. Linux answers from /proc and /sys; every source may be missing.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

struct ProcessorTicks {
    // user + nice + system (+ irq, softirq, steal on Linux), summed over all processors
    uint64_t busy = 0;
    // busy plus idle
    uint64_t total = 0;
};

// Page counts in the shape the monitoring core reads them.
struct VMStatistics {
    uint64_t pageSize = 0;
    uint64_t free = 0;
    uint64_t active = 0;
    uint64_t inactive = 0;
    uint64_t wired = 0;
    uint64_t compressor = 0;
    uint64_t purgeable = 0;
    uint64_t external = 0;
    uint64_t internal = 0;
    uint64_t speculative = 0;
    // Pages swapped out since boot; absent when the count cannot be read.
    std::optional<uint64_t> swapOuts;
};

struct SwapUsage {
    uint64_t total = 0;
    uint64_t used = 0;
};

enum class ThermalState { nominal, fair, serious, critical, unknown };

// What one mounted volume tells about itself; a value the source does not give is absent.
struct VolumeValues {
    std::optional<std::string> name;
    std::optional<int64_t> totalCapacity;
    std::optional<int64_t> availableCapacityForImportantUsage;
    std::optional<bool> isLocal;
    std::optional<bool> isReadOnly;
    std::optional<int64_t> availableCapacity; // without what the system could purge
    std::optional<bool> isInternal;
    std::optional<bool> isRootFileSystem;
    std::optional<std::string> localizedFormatDescription; // the file system's name, e.g. "ext4"
};

class SystemInfo {
  public:
    virtual ~SystemInfo() = default;
    virtual std::optional<ProcessorTicks> processorTicks() const = 0;
    // Seconds since boot.
    virtual double systemUptime() const = 0;
    virtual std::optional<VMStatistics> vmStatistics() const = 0;
    // The page counts of vmStatistics without the swap-out count, for a caller that needs only them.
    virtual std::optional<VMStatistics> memoryPages() const { return vmStatistics(); }
    // The swap-out count of vmStatistics alone, for a caller that needs nothing else of it.
    virtual std::optional<uint64_t> swapOutCount() const {
        auto vm = vmStatistics();
        return vm ? vm->swapOuts : std::nullopt;
    }
    virtual int64_t activeProcessorCount() const = 0;
    virtual uint64_t physicalMemory() const = 0;
    // Up to three load averages (1, 5, 15 minutes); fewer when the source gives fewer.
    virtual std::vector<double> loadAverages() const = 0;
    // The integer values the core asks for by name ("hw.perflevel0.physicalcpu",
    // "hw.perflevel1.physicalcpu", "kern.memorystatus_vm_pressure_level"); absent when unknown.
    virtual std::optional<int64_t> sysctlInt(const std::string& name) const = 0;
    virtual std::optional<SwapUsage> swapUsage() const = 0;
    virtual ThermalState thermalState() const = 0;
    virtual bool lowPowerMode() const = 0;
    // Mount points of the visible volumes in the system's order; nothing when no list can be had.
    virtual std::optional<std::vector<std::string>> mountedVolumePaths() const = 0;
    // Nothing when the volume at the path cannot be asked.
    virtual std::optional<VolumeValues> volumeValues(const std::string& path) const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const SystemInfo>& systemInfoSlot();
inline std::shared_ptr<const SystemInfo> systemInfo() {
    return systemInfoSlot().get();
}

std::shared_ptr<const SystemInfo> makeLinuxSystemInfo();
// The same, reading /proc and /sys under `root` (fixture trees in tests); volumes are still asked
// of the real file system.
std::shared_ptr<const SystemInfo> makeLinuxSystemInfo(const std::string& root);

} // namespace welmo::platform
