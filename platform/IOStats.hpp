#pragma once
// Block-storage byte counters and graphics utilisation.
// Linux: /proc/diskstats for whole disks only; gpu_busy_percent files of the DRM cards.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

struct DiskBytes {
    uint64_t read = 0;
    uint64_t written = 0;
};

class IOStats {
  public:
    virtual ~IOStats() = default;
    // Cumulative totals over the whole disks; nothing when the statistics cannot be read.
    virtual std::optional<DiskBytes> diskBytes() = 0;
    // One utilisation percentage per graphics device that gives one; nothing when none can be listed.
    virtual std::optional<std::vector<int64_t>> gpuUtilizations() = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<IOStats>& ioStatsSlot();
inline std::shared_ptr<IOStats> ioStats() {
    return ioStatsSlot().get();
}

std::shared_ptr<IOStats> makeLinuxIOStats(const std::string& sysRoot, const std::string& procRoot);

} // namespace welmo::platform
