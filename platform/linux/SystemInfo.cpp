#include "platform/SystemInfo.hpp"

#include "platform/linux/KernelFiles.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

using linuxfs::field;
using linuxfs::readSmall;

std::vector<uint64_t> numbersAfter(std::string_view line) {
    std::vector<uint64_t> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(line.data() + i, line.data() + line.size(), v);
        if (ec != std::errc()) {
            break;
        }
        out.push_back(v);
        i = size_t(p - line.data());
    }
    return out;
}

// Mount points are written with octal escapes for space, tab, newline and backslash.
std::string unescapeOctal(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) &&
            std::isdigit((unsigned char)s[i + 2]) && std::isdigit((unsigned char)s[i + 3])) {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// udev writes labels with "\x20"-style escapes.
std::string unescapeHex(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit((unsigned char)s[i + 2]) &&
            std::isxdigit((unsigned char)s[i + 3])) {
            unsigned v = 0;
            std::from_chars(s.data() + i + 2, s.data() + i + 4, v, 16);
            out.push_back(char(v));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// FUSE is left out: the listing admits only block-device sources, and there it is a local disk
// (ntfs-3g, exfat-fuse), while sshfs and friends never reach this far.
bool isNetworkFileSystem(unsigned long magic) {
    switch (magic) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
    case 0x01021997: // 9P
    case 0x73757245: // Coda
    case 0x564C:     // NCP
        return true;
    default:
        return false;
    }
}

// The file system's usual name; nothing for one this table does not know.
std::optional<std::string> formatName(unsigned long magic) {
    switch (magic) {
    case 0xEF53:
        return "ext4"; // ext2 and ext3 share the magic; ext4 is what the installers make
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    case 0xF2F52010:
        return "f2fs";
    case 0x2FC12FC1:
        return "zfs";
    case 0xCA451A4E:
        return "bcachefs";
    case 0x4D44:
        return "vfat";
    case 0x2011BAB0:
        return "exfat";
    case 0x5346544E:
        return "ntfs";
    case 0x65735546:
        return "fuseblk";
    case 0x01021994:
        return "tmpfs";
    case 0x794C7630:
        return "overlay";
    case 0x9660:
        return "iso9660";
    case 0x482B:
        return "hfsplus";
    default:
        return std::nullopt;
    }
}

// Boot and firmware partitions are the system's own, like hidden volumes elsewhere.
bool isHiddenMount(const std::string& mountPoint) {
    return mountPoint == "/boot" || mountPoint.rfind("/boot/", 0) == 0 || mountPoint == "/efi";
}

class LinuxSystemInfo final : public SystemInfo {
  public:
    explicit LinuxSystemInfo(std::string root) : root_(std::move(root)) {}

    std::optional<ProcessorTicks> processorTicks() const override {
        auto text = readSmall(root_ + "/proc/stat");
        if (!text || text->rfind("cpu ", 0) != 0) {
            return std::nullopt;
        }
        auto eol = text->find('\n');
        // user nice system idle iowait irq softirq steal (guest time is inside user already)
        auto v = numbersAfter(std::string_view(*text).substr(4, eol == std::string::npos ? eol : eol - 4));
        if (v.size() < 4) {
            return std::nullopt;
        }
        v.resize(std::max<size_t>(v.size(), 8), 0);
        ProcessorTicks t;
        t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        t.total = t.busy + v[3] + v[4];
        return t;
    }

    double systemUptime() const override {
        timespec ts{};
        if (root_.empty() && ::clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
            return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        }
        if (auto text = readSmall(root_ + "/proc/uptime")) {
            double up = 0;
            std::istringstream in(*text);
            in.imbue(std::locale::classic());
            if (in >> up) {
                return up;
            }
        }
        return 0;
    }

    std::optional<VMStatistics> vmStatistics() const override {
        auto mem = readSmall(root_ + "/proc/meminfo");
        if (!mem) {
            return std::nullopt;
        }
        auto total = field(*mem, "MemTotal:");
        if (!total) {
            return std::nullopt;
        }
        long page = ::sysconf(_SC_PAGESIZE);
        VMStatistics vm;
        vm.pageSize = page > 0 ? uint64_t(page) : 4096;
        auto pages = [&](std::initializer_list<const char*> keys) {
            uint64_t kib = 0;
            for (const char* k : keys) {
                kib += field(*mem, k).value_or(0);
            }
            return kib * 1024 / vm.pageSize;
        };
        vm.free = pages({"MemFree:"});
        vm.active = pages({"Active:"});
        vm.inactive = pages({"Inactive:"});
        // Kernel memory that cannot be given back, and what is locked in place.
        vm.wired = pages({"Unevictable:", "SUnreclaim:", "KernelStack:", "PageTables:", "SecPageTables:"});
        vm.compressor = pages({"Zswap:"});
        vm.internal = pages({"Active(anon):", "Inactive(anon):"});
        vm.external = pages({"Active(file):", "Inactive(file):"});
        if (auto vmstat = readSmall(root_ + "/proc/vmstat")) {
            vm.swapOuts = field(*vmstat, "pswpout");
        }
        return vm;
    }

    int64_t activeProcessorCount() const override {
        if (root_.empty()) {
            long n = ::sysconf(_SC_NPROCESSORS_ONLN);
            return n > 0 ? n : 1;
        }
        auto text = readSmall(root_ + "/proc/stat");
        int64_t n = 0;
        for (size_t at = 0; text && at < text->size();) {
            if (text->compare(at, 3, "cpu") == 0 && at + 3 < text->size() &&
                std::isdigit((unsigned char)(*text)[at + 3])) {
                ++n;
            }
            auto eol = text->find('\n', at);
            at = eol == std::string::npos ? text->size() : eol + 1;
        }
        return std::max<int64_t>(n, 1);
    }

    uint64_t physicalMemory() const override {
        auto mem = readSmall(root_ + "/proc/meminfo");
        return mem ? field(*mem, "MemTotal:").value_or(0) * 1024 : 0;
    }

    std::vector<double> loadAverages() const override {
        std::vector<double> out;
        auto text = readSmall(root_ + "/proc/loadavg");
        if (!text) {
            return out;
        }
        std::istringstream in(*text);
        in.imbue(std::locale::classic());
        double v = 0;
        while (out.size() < 3 && in >> v) {
            out.push_back(v);
        }
        return out;
    }

    std::optional<int64_t> sysctlInt(const std::string& name) const override {
        if (name == "kern.memorystatus_vm_pressure_level") {
            return pressureLevel();
        }
        if (name == "hw.perflevel0.physicalcpu" || name == "hw.perflevel1.physicalcpu") {
            const auto& levels = performanceLevels();
            size_t level = name[12] == '0' ? 0 : 1;
            if (levels.size() < 2 || level >= levels.size()) {
                return std::nullopt;
            }
            return levels[level];
        }
        return std::nullopt;
    }

    std::optional<SwapUsage> swapUsage() const override {
        auto mem = readSmall(root_ + "/proc/meminfo");
        if (!mem) {
            return std::nullopt;
        }
        auto total = field(*mem, "SwapTotal:");
        auto free = field(*mem, "SwapFree:");
        if (!total || !free) {
            return std::nullopt;
        }
        return SwapUsage{*total * 1024, (*total > *free ? *total - *free : 0) * 1024};
    }

    ThermalState thermalState() const override {
        std::string base = root_ + "/sys/class/thermal";
        DIR* dir = ::opendir(base.c_str());
        if (!dir) {
            return ThermalState::unknown;
        }
        std::optional<ThermalState> worst;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.rfind("thermal_zone", 0) != 0) {
                continue;
            }
            auto state = zoneState(base + "/" + name);
            if (state && (!worst || int(*state) > int(*worst))) {
                worst = state;
            }
        }
        ::closedir(dir);
        return worst.value_or(ThermalState::unknown);
    }

    bool lowPowerMode() const override {
        auto text = readSmall(root_ + "/sys/firmware/acpi/platform_profile");
        return text && linuxfs::trim(*text) == "low-power";
    }

    std::optional<std::vector<std::string>> mountedVolumePaths() const override {
        auto text = readSmall(root_ + "/proc/self/mountinfo", 4 * 1024 * 1024);
        if (!text) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        std::set<std::string> devices;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            auto f = splitSpaces(line);
            auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
            if (f.size() < 6 || dash == f.end() || f.end() - dash < 3) {
                continue;
            }
            std::string device(f[2]);
            std::string rootOfMount = unescapeOctal(f[3]);
            std::string mountPoint = unescapeOctal(f[4]);
            std::string source = unescapeOctal(dash[2]);
            // Only file systems on block devices; pseudo, memory and network ones have no /dev source.
            if (source.rfind("/dev/", 0) != 0 || isHiddenMount(mountPoint)) {
                continue;
            }
            // A bind mount of a folder or file shows a volume again under another name.
            if (rootOfMount != "/" && mountPoint != "/") {
                continue;
            }
            if (!devices.insert(device).second) {
                continue;
            }
            out.push_back(mountPoint);
        }
        return out;
    }

    std::optional<VolumeValues> volumeValues(const std::string& path) const override {
        struct statvfs vfs {};
        struct statfs fs {};
        if (::statvfs(path.c_str(), &vfs) != 0 || ::statfs(path.c_str(), &fs) != 0) {
            return std::nullopt;
        }
        VolumeValues v;
        uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        v.totalCapacity = int64_t(uint64_t(vfs.f_blocks) * unit);
        v.availableCapacityForImportantUsage = int64_t(uint64_t(vfs.f_bavail) * unit);
        // Nothing here is purgeable on the system's behalf: what is available is available.
        v.availableCapacity = v.availableCapacityForImportantUsage;
        v.localizedFormatDescription = formatName((unsigned long)(fs.f_type));
        v.isReadOnly = (vfs.f_flag & ST_RDONLY) != 0;
        v.isLocal = !isNetworkFileSystem((unsigned long)(fs.f_type));
        v.name = labelOf(path);
        return v;
    }

  private:
    std::optional<int64_t> pressureLevel() const {
        auto text = readSmall(root_ + "/proc/pressure/memory");
        if (!text) {
            return std::nullopt;
        }
        auto avg10 = [&](std::string_view kind) -> std::optional<double> {
            auto at = text->find(std::string(kind) + " avg10=");
            if (at == std::string::npos) {
                return std::nullopt;
            }
            std::istringstream in(text->substr(at + kind.size() + 7));
            in.imbue(std::locale::classic());
            double v = 0;
            return in >> v ? std::optional<double>(v) : std::nullopt;
        };
        auto some = avg10("some");
        if (!some) {
            return std::nullopt;
        }
        double full = avg10("full").value_or(0);
        // Share of the last 10 s in which tasks stalled on memory: all of them, or at least one.
        if (full >= 10 || *some >= 40) {
            return 4;
        }
        if (*some >= 10) {
            return 2;
        }
        return 1;
    }

    std::optional<ThermalState> zoneState(const std::string& zone) const {
        auto temp = readSmall(zone + "/temp");
        auto t = temp ? linuxfs::parseInteger(*temp) : std::nullopt;
        if (!t) {
            return std::nullopt;
        }
        std::optional<int64_t> throttle;
        std::optional<int64_t> critical;
        for (int i = 0; i < 32; ++i) {
            std::string trip = zone + "/trip_point_" + std::to_string(i);
            auto type = readSmall(trip + "_type");
            auto tempText = type ? readSmall(trip + "_temp") : std::nullopt;
            auto value = tempText ? linuxfs::parseInteger(*tempText) : std::nullopt;
            if (!type) {
                break;
            }
            if (!value || *value <= 0) {
                continue;
            }
            auto kind = linuxfs::trim(*type);
            if (kind == "critical") {
                critical = std::min(critical.value_or(*value), *value);
            } else if (kind == "passive" || kind == "hot") {
                throttle = std::min(throttle.value_or(*value), *value);
            }
        }
        if (critical && *t >= *critical) {
            return ThermalState::critical;
        }
        if (throttle && *t >= *throttle) {
            return ThermalState::serious;
        }
        // Within 10 °C of where the kernel starts to throttle.
        if (throttle && *t >= *throttle - 10000) {
            return ThermalState::fair;
        }
        return ThermalState::nominal;
    }

    // Physical cores per performance level, fastest first; one level on a uniform machine.
    const std::vector<int64_t>& performanceLevels() const {
        std::call_once(levelsOnce_, [this] {
            std::string base = root_ + "/sys/devices/system/cpu";
            std::map<int64_t, std::set<std::pair<int64_t, int64_t>>, std::greater<>> byCapacity;
            for (int cpu = 0; cpu < 4096; ++cpu) {
                std::string dir = base + "/cpu" + std::to_string(cpu);
                auto core = readSmall(dir + "/topology/core_id");
                if (!core) {
                    if (cpu > 0) {
                        break;
                    }
                    continue;
                }
                auto online = readSmall(dir + "/online");
                if (online && linuxfs::trim(*online) == "0") {
                    continue;
                }
                auto capText = readSmall(dir + "/cpu_capacity");
                int64_t capacity = capText ? linuxfs::parseInteger(*capText).value_or(0) : 0;
                auto pkgText = readSmall(dir + "/topology/physical_package_id");
                int64_t package = pkgText ? linuxfs::parseInteger(*pkgText).value_or(0) : 0;
                byCapacity[capacity].insert({package, linuxfs::parseInteger(*core).value_or(cpu)});
            }
            for (const auto& [capacity, cores] : byCapacity) {
                levels_.push_back(int64_t(cores.size()));
            }
        });
        return levels_;
    }

    std::optional<std::string> labelOf(const std::string& path) const {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return std::nullopt;
        }
        std::string dirPath = root_ + "/dev/disk/by-label";
        DIR* dir = ::opendir(dirPath.c_str());
        if (!dir) {
            return std::nullopt;
        }
        std::optional<std::string> label;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            struct stat dev {};
            if (::stat((dirPath + "/" + e->d_name).c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) &&
                dev.st_rdev == st.st_dev) {
                label = unescapeHex(e->d_name);
                break;
            }
        }
        ::closedir(dir);
        return label;
    }

    std::string root_;
    mutable std::once_flag levelsOnce_;
    mutable std::vector<int64_t> levels_;
};

} // namespace

std::shared_ptr<const SystemInfo> makeLinuxSystemInfo() {
    return std::make_shared<LinuxSystemInfo>("");
}

std::shared_ptr<const SystemInfo> makeLinuxSystemInfo(const std::string& root) {
    return std::make_shared<LinuxSystemInfo>(root);
}

Slot<const SystemInfo>& systemInfoSlot() {
    static auto& slot = *new Slot<const SystemInfo>([] { return makeLinuxSystemInfo(); });
    return slot;
}

} // namespace welmo::platform
