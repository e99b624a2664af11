#include "platform/IOStats.hpp"

#include "platform/Files.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <sstream>

namespace welmo::platform {

namespace {

// Whole disks are the entries of /sys/block; of those, loop, device-mapper, RAM and md devices
// would count the same bytes twice or count no storage at all.
bool isWholeDisk(const std::string& sysRoot, const std::string& name) {
    for (const char* prefix : {"loop", "dm-", "ram", "zram", "md"}) {
        if (name.rfind(prefix, 0) == 0) {
            return false;
        }
    }
    return linuxfs::exists(sysRoot + "/block/" + name);
}

class LinuxIOStats final : public IOStats {
  public:
    LinuxIOStats(std::string sysRoot, std::string procRoot)
        : sysRoot_(std::move(sysRoot)), procRoot_(std::move(procRoot)) {}

    std::optional<DiskBytes> diskBytes() override {
        auto text = linuxfs::readSmall(procRoot_ + "/diskstats", 1 << 20);
        if (!text) {
            return std::nullopt;
        }
        DiskBytes total;
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            unsigned major = 0, minor = 0;
            std::string name;
            uint64_t readsDone = 0, readsMerged = 0, sectorsRead = 0, readTime = 0;
            uint64_t writesDone = 0, writesMerged = 0, sectorsWritten = 0;
            if (!(fields >> major >> minor >> name >> readsDone >> readsMerged >> sectorsRead >> readTime >>
                  writesDone >> writesMerged >> sectorsWritten)) {
                continue;
            }
            if (!isWholeDisk(sysRoot_, name)) {
                continue;
            }
            // diskstats counts 512-byte sectors whatever the device's own sector size.
            total.read += sectorsRead * 512;
            total.written += sectorsWritten * 512;
        }
        return total;
    }

    std::optional<std::vector<int64_t>> gpuUtilizations() override {
        std::string drm = sysRoot_ + "/class/drm";
        if (!linuxfs::exists(drm)) {
            return std::nullopt;
        }
        std::vector<int64_t> values;
        for (const auto& card : linuxfs::listFolder(drm)) {
            if (card.rfind("card", 0) != 0 || card.find('-') != std::string::npos) {
                continue; // connectors such as card0-DP-1
            }
            if (auto busy = linuxfs::readInteger(drm + "/" + card + "/device/gpu_busy_percent")) {
                values.push_back(*busy);
            }
        }
        return values;
    }

  private:
    std::string sysRoot_;
    std::string procRoot_;
};

} // namespace

std::shared_ptr<IOStats> makeLinuxIOStats(const std::string& sysRoot, const std::string& procRoot) {
    return std::make_shared<LinuxIOStats>(sysRoot, procRoot);
}

Slot<IOStats>& ioStatsSlot() {
    static auto& slot = *new Slot<IOStats>([] { return makeLinuxIOStats("/sys", "/proc"); });
    return slot;
}

} // namespace welmo::platform
