#pragma once
// The two halves of the system counters that keep their own state: the mounted volumes with their
// labels, and the machine's condition (thermal zones, memory pressure, performance levels).

#include "platform/SystemInfo.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tuple>
#include <vector>

namespace welmo::platform::linuxsys {

// A kernel table read into this thread's buffer, which keeps its room from one sample to the
// next: once the first sample has read a file, reading it again allocates nothing. With `head`,
// only what one read gives (a page): enough for a first line, and the rest is not copied out.
// The view lives until the next read on this thread.
std::optional<std::string_view> readTable(linuxfs::KeptFile& file, bool head = false);

// A decimal number at the start of `text` (after blanks); nothing when there is none.
std::optional<double> leadingNumber(std::string_view text);

// The volumes on block devices and their values; the list is kept until the mount table changes.
class MountedVolumes {
  public:
    explicit MountedVolumes(std::string root) : root_(std::move(root)) {}
    ~MountedVolumes();
    MountedVolumes(const MountedVolumes&) = delete;
    MountedVolumes& operator=(const MountedVolumes&) = delete;

    std::optional<std::vector<std::string>> paths();
    std::optional<VolumeValues> values(const std::string& path);

  private:
    std::optional<std::string> labelOf(const std::string& path) const;
    bool mountTableChanged();

    std::string root_;
    std::mutex mutex_;
    int fd_ = -1;
    bool fromKernel_ = false;
    std::tuple<ino_t, off_t, time_t, long, time_t, long> stamp_{};
    std::optional<std::vector<std::string>> paths_;
    std::map<std::string, std::optional<std::string>> labels_;
};

// How hot, how pressed for memory and how fast the machine is, from the kernel's files under `root`.
class MachineCondition {
  public:
    explicit MachineCondition(std::string root);

    ThermalState thermalState();
    bool lowPowerMode();
    // The kernel's memory pressure as the levels 1 (normal), 2 (warning) and 4 (critical).
    std::optional<int64_t> pressureLevel();
    // Physical cores per performance level, fastest first; one level on a uniform machine.
    const std::vector<int64_t>& performanceLevels();

  private:
    // A thermal zone and the temperatures at which the kernel starts to throttle it and shuts the
    // machine down; the trip points are the firmware's and read when the zones are looked for.
    struct Zone {
        std::shared_ptr<linuxfs::KeptFile> temperatureFile;
        std::optional<int64_t> throttle;
        std::optional<int64_t> critical;
    };
    std::optional<std::vector<Zone>> thermalZones() const;
    static std::optional<ThermalState> zoneState(const Zone& zone);

    std::string root_;
    linuxfs::KeptFile procPressure_;
    linuxfs::KeptFile platformProfile_;
    std::mutex zonesMutex_;
    std::optional<std::vector<Zone>> zones_;
    std::chrono::steady_clock::time_point zonesFound_;
    std::once_flag levelsOnce_;
    std::vector<int64_t> levels_;
};

} // namespace welmo::platform::linuxsys
