#include "platform/SystemInfo.hpp"

#include "platform/Files.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <tuple>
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

// A kernel table read into this thread's buffer, which keeps its room from one sample to the
// next: once the first sample has read a file, reading it again allocates nothing. With `head`,
// only what one read gives (a page): enough for a first line, and the rest is not copied out.
// The view lives until the next read on this thread.
std::optional<std::string_view> readTable(linuxfs::KeptFile& file, bool head = false) {
    thread_local std::string buffer;
    return head ? file.read(buffer, 4095, true) : file.read(buffer);
}

// The number of processors in a kernel list of ranges ("0-3,6\n"); nothing when it is not one.
std::optional<int64_t> countOfRanges(std::string_view text) {
    text = linuxfs::trim(text);
    int64_t count = 0;
    while (!text.empty()) {
        const size_t comma = std::min(text.find(','), text.size());
        std::string_view range = text.substr(0, comma);
        text.remove_prefix(std::min(comma + 1, text.size()));
        const size_t dash = range.find('-');
        auto first = linuxfs::parseInteger(range.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : linuxfs::parseInteger(range.substr(dash + 1));
        if (!first || !last || *last < *first) {
            return std::nullopt;
        }
        count += *last - *first + 1;
    }
    return count > 0 ? std::optional<int64_t>(count) : std::nullopt;
}

// A decimal number at the start of `text` (after blanks); nothing when there is none.
std::optional<double> leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    return ec == std::errc() && end != text.data() + i ? std::optional<double>(v) : std::nullopt;
}

// Boot and firmware partitions are the system's own, like hidden volumes elsewhere.
bool isHiddenMount(const std::string& mountPoint) {
    return mountPoint == "/boot" || mountPoint.rfind("/boot/", 0) == 0 || mountPoint == "/efi";
}

class LinuxSystemInfo final : public SystemInfo {
  public:
    explicit LinuxSystemInfo(std::string root)
        : root_(std::move(root)), procStat_(root_ + "/proc/stat"), procMeminfo_(root_ + "/proc/meminfo"),
          procVmstat_(root_ + "/proc/vmstat"), procLoadavg_(root_ + "/proc/loadavg"),
          procPressure_(root_ + "/proc/pressure/memory", kLookAgain),
          platformProfile_(root_ + "/sys/firmware/acpi/platform_profile", kLookAgain),
          cpusOnline_(root_ + "/sys/devices/system/cpu/online") {}
    ~LinuxSystemInfo() override {
        if (mountsFd_ >= 0) {
            ::close(mountsFd_);
        }
    }
    LinuxSystemInfo(const LinuxSystemInfo&) = delete;
    LinuxSystemInfo& operator=(const LinuxSystemInfo&) = delete;

    std::optional<ProcessorTicks> processorTicks() const override {
        // The machine's line comes first; the per-processor and interrupt lines after it are not needed.
        auto text = readTable(procStat_, true);
        if (!text || text->rfind("cpu ", 0) != 0) {
            return std::nullopt;
        }
        auto eol = text->find('\n');
        if (eol == std::string_view::npos) {
            return std::nullopt;
        }
        // user nice system idle iowait irq softirq steal (guest time is inside user already)
        auto v = numbersAfter(text->substr(4, eol - 4));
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
        auto vm = memoryPages();
        if (vm) {
            vm->swapOuts = swapOutCount();
        }
        return vm;
    }

    // meminfo alone: vmstat, which only the swap-out count needs, is the costlier file to make.
    std::optional<VMStatistics> memoryPages() const override {
        // One record the kernel makes whole for each read: one read of a page holds every line used.
        auto mem = readTable(procMeminfo_, true);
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
        return vm;
    }

    // Without meminfo, which the page counts need and the count does not.
    std::optional<uint64_t> swapOutCount() const override {
        // The count sits in the first page the kernel gives; the rest is read only where it does not.
        if (auto head = readTable(procVmstat_, true)) {
            // Only a whole line: a page may end inside one.
            const size_t at = head->find("\npswpout ");
            if (at != std::string_view::npos && head->find('\n', at + 1) != std::string_view::npos) {
                return field(*head, "pswpout");
            }
        }
        auto vmstat = readTable(procVmstat_);
        return vmstat ? field(*vmstat, "pswpout") : std::nullopt;
    }

    int64_t activeProcessorCount() const override {
        if (root_.empty()) {
            // The kernel's list of online processors ("0-3,6"), read through the kept file where
            // sysconf would open it on every call.
            thread_local std::string buffer;
            if (auto text = cpusOnline_.read(buffer, 4095, true)) {
                if (auto n = countOfRanges(*text)) {
                    return *n;
                }
            }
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

    // The kernel's own counts, as meminfo prints them, without formatting the whole file.
    uint64_t physicalMemory() const override {
        struct sysinfo si {};
        if (root_.empty() && ::sysinfo(&si) == 0) {
            return uint64_t(si.totalram) * si.mem_unit;
        }
        auto mem = readSmall(root_ + "/proc/meminfo");
        return mem ? field(*mem, "MemTotal:").value_or(0) * 1024 : 0;
    }

    std::vector<double> loadAverages() const override {
        std::vector<double> out;
        auto text = readTable(procLoadavg_, true);
        if (!text) {
            return out;
        }
        // "0.47 0.54 0.34 1/123 4567": the first three fields.
        for (size_t at = 0; out.size() < 3;) {
            at = text->find_first_not_of(" \t\n", at);
            if (at == std::string_view::npos) {
                break;
            }
            const size_t end = std::min(text->find_first_of(" \t\n", at), text->size());
            auto v = leadingNumber(text->substr(at, end - at));
            if (!v) {
                break;
            }
            out.push_back(*v);
            at = end;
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
        struct sysinfo si {};
        if (root_.empty() && ::sysinfo(&si) == 0) {
            const uint64_t total = uint64_t(si.totalswap) * si.mem_unit;
            const uint64_t free = uint64_t(si.freeswap) * si.mem_unit;
            return SwapUsage{total, total > free ? total - free : 0};
        }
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
        std::lock_guard lock(zonesMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!zones_ || now - zonesFound_ > kRediscover) {
            zones_ = thermalZones();
            zonesFound_ = now;
        }
        if (!zones_) {
            return ThermalState::unknown;
        }
        std::optional<ThermalState> worst;
        for (const auto& zone : *zones_) {
            auto state = zoneState(zone);
            if (state && (!worst || int(*state) > int(*worst))) {
                worst = state;
            }
        }
        return worst.value_or(ThermalState::unknown);
    }

    bool lowPowerMode() const override {
        auto text = readTable(platformProfile_, true);
        return text && linuxfs::trim(*text) == "low-power";
    }

    // The list is kept until the mount table changes: the kernel flags a change to a reader that
    // polls its open mountinfo, and a stand-in file under another root shows it in its times.
    std::optional<std::vector<std::string>> mountedVolumePaths() const override {
        std::lock_guard lock(mountsMutex_);
        if (mounts_ && !mountTableChanged()) {
            return mounts_;
        }
        mounts_.reset();
        labels_.clear();
        // Opened afresh: the kernel flags changes made after the open, and a stand-in file may
        // have been replaced by another one.
        if (mountsFd_ >= 0) {
            ::close(mountsFd_);
        }
        mountsFd_ = ::open((root_ + "/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
        if (mountsFd_ < 0) {
            return std::nullopt;
        }
        struct statfs fs {};
        constexpr unsigned long kProcMagic = 0x9FA0;
        mountsFromKernel_ = ::fstatfs(mountsFd_, &fs) == 0 && (unsigned long)(fs.f_type) == kProcMagic;
        mountTableChanged(); // the stand-in file's times as of this read
        std::string buffer;
        auto text = readOpened(mountsFd_, buffer, {.limit = 4 * 1024 * 1024});
        if (!text) {
            ::close(mountsFd_);
            mountsFd_ = -1;
            return std::nullopt;
        }
        mounts_ = volumePathsOf(*text);
        return mounts_;
    }

    static std::vector<std::string> volumePathsOf(std::string_view text) {
        std::vector<std::string> out;
        std::set<std::string> devices;
        for (size_t at = 0; at < text.size();) {
            size_t eol = std::min(text.find('\n', at), text.size());
            auto f = splitSpaces(text.substr(at, eol - at));
            at = eol + 1;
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

    // One statfs gives the sizes, the kind and the mount flags; the label is looked up once per
    // volume while the mount table stays as it is.
    std::optional<VolumeValues> volumeValues(const std::string& path) const override {
        struct statfs fs {};
        if (::statfs(path.c_str(), &fs) != 0) {
            return std::nullopt;
        }
        VolumeValues v;
        uint64_t unit = fs.f_frsize ? uint64_t(fs.f_frsize) : uint64_t(fs.f_bsize);
        v.totalCapacity = int64_t(uint64_t(fs.f_blocks) * unit);
        v.availableCapacityForImportantUsage = int64_t(uint64_t(fs.f_bavail) * unit);
        // Nothing here is purgeable on the system's behalf: what is available is available.
        v.availableCapacity = v.availableCapacityForImportantUsage;
        v.localizedFormatDescription = formatName((unsigned long)(fs.f_type));
        // Kernels before 2.6.36 leave the flags out; statvfs then finds them in the mount table.
        constexpr unsigned long kFlagsValid = 0x0020; // the kernel's ST_VALID, not in the C headers
        if ((unsigned long)(fs.f_flags) & kFlagsValid) {
            v.isReadOnly = ((unsigned long)(fs.f_flags) & ST_RDONLY) != 0;
        } else {
            struct statvfs vfs {};
            v.isReadOnly = ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
        }
        v.isLocal = !isNetworkFileSystem((unsigned long)(fs.f_type));
        std::lock_guard lock(mountsMutex_);
        auto label = labels_.find(path);
        if (label == labels_.end()) {
            label = labels_.emplace(path, labelOf(path)).first;
        }
        v.name = label->second;
        return v;
    }

  private:
    std::optional<int64_t> pressureLevel() const {
        auto text = readTable(procPressure_, true);
        if (!text) {
            return std::nullopt;
        }
        auto avg10 = [&](std::string_view kind) -> std::optional<double> {
            for (size_t at = 0; at < text->size();) {
                size_t eol = std::min(text->find('\n', at), text->size());
                std::string_view line = text->substr(at, eol - at);
                at = eol + 1;
                if (line.substr(0, kind.size() + 7) == std::string(kind) + " avg10=") {
                    return leadingNumber(line.substr(kind.size() + 7));
                }
            }
            return std::nullopt;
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

    // A thermal zone and the temperatures at which the kernel starts to throttle it and shuts the
    // machine down; the trip points are the firmware's and read when the zones are looked for.
    struct Zone {
        std::shared_ptr<linuxfs::KeptFile> temperatureFile;
        std::optional<int64_t> throttle;
        std::optional<int64_t> critical;
    };
    // Zones come and go with drivers only: they are looked for again after this long.
    static constexpr std::chrono::seconds kRediscover{60};

    std::optional<std::vector<Zone>> thermalZones() const {
        std::string base = root_ + "/sys/class/thermal";
        DIR* dir = ::opendir(base.c_str());
        if (!dir) {
            return std::nullopt;
        }
        std::vector<Zone> zones;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.rfind("thermal_zone", 0) != 0) {
                continue;
            }
            const std::string folder = base + "/" + name;
            Zone zone;
            zone.temperatureFile = std::make_shared<linuxfs::KeptFile>(folder + "/temp");
            for (int i = 0; i < 32; ++i) {
                std::string trip = folder + "/trip_point_" + std::to_string(i);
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
                    zone.critical = std::min(zone.critical.value_or(*value), *value);
                } else if (kind == "passive" || kind == "hot") {
                    zone.throttle = std::min(zone.throttle.value_or(*value), *value);
                }
            }
            zones.push_back(std::move(zone));
        }
        ::closedir(dir);
        return zones;
    }

    std::optional<ThermalState> zoneState(const Zone& zone) const {
        auto temp = readTable(*zone.temperatureFile, true);
        auto t = temp ? linuxfs::parseInteger(*temp) : std::nullopt;
        if (!t) {
            return std::nullopt;
        }
        const auto& throttle = zone.throttle;
        const auto& critical = zone.critical;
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

    // True once the mount table changed since the last call: the kernel's flag on the open
    // mountinfo, or for a stand-in file under another root another file, size or time of change.
    bool mountTableChanged() const {
        if (mountsFd_ < 0) {
            return true;
        }
        if (mountsFromKernel_) {
            pollfd p{mountsFd_, POLLPRI, 0};
            return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
        }
        struct stat st {};
        if (::stat((root_ + "/proc/self/mountinfo").c_str(), &st) != 0) {
            return true;
        }
        const auto stamp = std::tuple(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                      st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        const bool changed = stamp != mountsStamp_;
        mountsStamp_ = stamp;
        return changed;
    }

    // A file most machines lack (no pressure accounting, no firmware profile) is looked for again
    // after this long rather than on every sample.
    static constexpr std::chrono::seconds kLookAgain{60};

    std::string root_;
    // The files every sample reads, held open.
    mutable linuxfs::KeptFile procStat_;
    mutable linuxfs::KeptFile procMeminfo_;
    mutable linuxfs::KeptFile procVmstat_;
    mutable linuxfs::KeptFile procLoadavg_;
    mutable linuxfs::KeptFile procPressure_;
    mutable linuxfs::KeptFile platformProfile_;
    mutable linuxfs::KeptFile cpusOnline_;
    mutable std::mutex mountsMutex_;
    mutable int mountsFd_ = -1;
    mutable bool mountsFromKernel_ = false;
    mutable std::tuple<ino_t, off_t, time_t, long, time_t, long> mountsStamp_{};
    mutable std::optional<std::vector<std::string>> mounts_;
    mutable std::map<std::string, std::optional<std::string>> labels_;
    mutable std::mutex zonesMutex_;
    mutable std::optional<std::vector<Zone>> zones_;
    mutable std::chrono::steady_clock::time_point zonesFound_;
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
