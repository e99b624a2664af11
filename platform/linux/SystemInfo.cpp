/*
 * Implements SystemInfo for Linux from /proc and /sys under a root prefix. With an empty root it
 * reads the live machine and prefers direct calls (clock_gettime, sysconf, readings shared through
 * machineReads). With any other root it reads only files beneath that root. Files read on every
 * sample are kept open as mutable members, so the const methods change only those. systemInfoSlot
 * holds a default instance for the live machine.
 */
#include "platform/SystemInfo.hpp"

#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/SharedReads.hpp"
#include "platform/linux/SystemInfoParts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <span>
#include <sstream>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

namespace welmo::platform {

namespace linuxsys {

std::optional<std::string_view> readTable(linuxfs::KeptFile& file, bool head) {
    // Thread-local, so threads sampling at once do not share one buffer; the returned view should
    // not be kept past the next read on the same thread.
    thread_local std::string buffer;
    return head ? file.read(buffer, 4095, true) : file.read(buffer);
}

std::optional<double> leadingNumber(std::string_view text) {
    // Leading spaces and tabs are skipped and anything after the number is ignored: " 0.47abc"
    // gives 0.47.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    return ec == std::errc() && end != text.data() + i ? std::optional<double>(v) : std::nullopt;
}

} // namespace linuxsys

namespace {

using linuxsys::leadingNumber;
using linuxsys::readTable;

using linuxfs::field;
using linuxfs::readSmall;

// The first numbers of a line into `out`, as many as there are up to its size; the rest stay 0.
// How many were read.
size_t numbersAfter(std::string_view line, std::span<uint64_t> out) {
    // Stops at the first token that is not a number: " 10 20 x 30" with room for eight gives 2,
    // filling 10 and 20.
    size_t count = 0;
    size_t i = 0;
    while (i < line.size() && count < out.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(line.data() + i, line.data() + line.size(), v);
        if (ec != std::errc()) {
            break;
        }
        out[count++] = v;
        i = size_t(p - line.data());
    }
    return count;
}

// The number of processors in a kernel list of ranges ("0-3,6\n"); nothing when it is not one.
std::optional<int64_t> countOfRanges(std::string_view text) {
    // Example: "0-3,6" counts 4 + 1 = 5. "3-1" gives nothing, and so does a list that trims to
    // empty, because its count is 0.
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

// The lines of meminfo the page counts take.
enum : size_t {
    // Indexes into kMeminfoKeys; both must keep the same order.
    kMemTotal,
    kMemFree,
    kActive,
    kInactive,
    kActiveAnon,
    kInactiveAnon,
    kActiveFile,
    kInactiveFile,
    kUnevictable,
    kZswap,
    kSUnreclaim,
    kKernelStack,
    kPageTables,
    kSecPageTables,
};
constexpr std::array<std::string_view, kSecPageTables + 1> kMeminfoKeys = {
    "MemTotal:",       "MemFree:",      "Active:",         "Inactive:",     "Active(anon):",
    "Inactive(anon):", "Active(file):", "Inactive(file):", "Unevictable:",  "Zswap:",
    "SUnreclaim:",     "KernelStack:",  "PageTables:",     "SecPageTables:"};

class LinuxSystemInfo final : public SystemInfo {
  public:
    // root_ is declared first, so it is set before the other members build their paths from it.
    explicit LinuxSystemInfo(std::string root)
        : root_(std::move(root)), procStat_(root_ + "/proc/stat"), procMeminfo_(root_ + "/proc/meminfo"),
          procVmstat_(root_ + "/proc/vmstat"), procLoadavg_(root_ + "/proc/loadavg"),
          cpusOnline_(root_ + "/sys/devices/system/cpu/online"), volumes_(root_), condition_(root_) {}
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
        std::array<uint64_t, 8> v{};
        // Skips "cpu " and needs at least user, nice, system and idle; columns a short line lacks
        // stay 0.
        if (numbersAfter(text->substr(4, eol - 4), v) < 4) {
            return std::nullopt;
        }
        ProcessorTicks t;
        // Example: 100 5 50 800 20 3 2 0 gives busy 100+5+50+3+2+0 = 160 and total 160+800+20 =
        // 980.
        t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        t.total = t.busy + v[3] + v[4];
        return t;
    }

    double systemUptime() const override {
        timespec ts{};
        // Only the live machine uses the clock. A root reads its own /proc/uptime, in the classic
        // locale so "." is the decimal point; 0 when both fail.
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
            // The swap-out count is added only when the page counts were read.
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
        std::array<std::optional<uint64_t>, kMeminfoKeys.size()> kib;
        linuxfs::fields(*mem, kMeminfoKeys, kib);
        // Without MemTotal the record is refused; any other missing line counts as 0 below.
        if (!kib[kMemTotal]) {
            return std::nullopt;
        }
        long page = ::sysconf(_SC_PAGESIZE);
        VMStatistics vm;
        // 4096 when sysconf gives no page size; under a root it is still this machine's page size.
        vm.pageSize = page > 0 ? uint64_t(page) : 4096;
        auto pages = [&](std::initializer_list<size_t> lines) {
            uint64_t sum = 0;
            for (size_t line : lines) {
                sum += kib[line].value_or(0);
            }
            // Example: MemFree 8000 kB with 4096-byte pages gives 8000 * 1024 / 4096 = 2000 pages.
            return sum * 1024 / vm.pageSize;
        };
        vm.free = pages({kMemFree});
        vm.active = pages({kActive});
        vm.inactive = pages({kInactive});
        // Kernel memory that cannot be given back, and what is locked in place.
        vm.wired = pages({kUnevictable, kSUnreclaim, kKernelStack, kPageTables, kSecPageTables});
        vm.compressor = pages({kZswap});
        vm.internal = pages({kActiveAnon, kInactiveAnon});
        vm.external = pages({kActiveFile, kInactiveFile});
        return vm;
    }

    // Without meminfo, which the page counts need and the count does not; the process pass takes
    // the same reading of the machine's vmstat.
    std::optional<uint64_t> swapOutCount() const override {
        // The live machine takes the reading shared with the process pass; a root reads its own
        // vmstat through procVmstat_.
        auto counts = root_.empty() ? linuxsys::machineReads().vmstat(linuxsys::MachineReads::kSystemVmstat)
                                    : procVmstat_.read();
        return counts ? counts->swapOuts : std::nullopt;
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
            // Falls back to sysconf, and answers at least 1.
            return n > 0 ? n : 1;
        }
        auto text = readSmall(root_ + "/proc/stat");
        int64_t n = 0;
        for (size_t at = 0; text && at < text->size();) {
            // Counts lines of "cpu" followed by a digit, so the machine's "cpu " line is left out:
            // cpu0 to cpu3 give 4. An unreadable file still gives 1.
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
        if (root_.empty()) {
            if (auto si = linuxsys::machineReads().kernelInfo(linuxsys::MachineReads::kSystemMemory)) {
                // sysinfo counts in units of mem_unit bytes. When it fails, or under a root,
                // MemTotal from meminfo in kB times 1024 is used; 0 when neither can be read.
                return uint64_t(si->totalram) * si->mem_unit;
            }
        }
        auto mem = readSmall(root_ + "/proc/meminfo");
        return mem ? field(*mem, "MemTotal:").value_or(0) * 1024 : 0;
    }

    std::vector<double> loadAverages() const override {
        std::vector<double> out;
        // The process pass takes the same reading of the machine's loadavg.
        std::optional<std::string> shared;
        std::optional<std::string_view> text;
        if (root_.empty()) {
            shared = linuxsys::machineReads().loadavg(linuxsys::MachineReads::kSystemLoadavg);
            // The view points into `shared`, which lives until the function returns.
            text = shared ? std::optional<std::string_view>(*shared) : std::nullopt;
        } else {
            text = readTable(procLoadavg_, true);
        }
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
        // Only these names are answered; any other gives nothing.
        if (name == "kern.memorystatus_vm_pressure_level") {
            return condition_.pressureLevel();
        }
        if (name == "hw.perflevel0.physicalcpu" || name == "hw.perflevel1.physicalcpu") {
            const auto& levels = condition_.performanceLevels();
            // name[12] is the digit after "hw.perflevel". Fewer than two levels give nothing for
            // both names.
            size_t level = name[12] == '0' ? 0 : 1;
            if (levels.size() < 2 || level >= levels.size()) {
                return std::nullopt;
            }
            return levels[level];
        }
        return std::nullopt;
    }

    std::optional<SwapUsage> swapUsage() const override {
        if (root_.empty()) {
            if (auto si = linuxsys::machineReads().kernelInfo(linuxsys::MachineReads::kSystemSwap)) {
                const uint64_t total = uint64_t(si->totalswap) * si->mem_unit;
                const uint64_t free = uint64_t(si->freeswap) * si->mem_unit;
                // Used is total minus free, and 0 if free exceeds total.
                return SwapUsage{total, total > free ? total - free : 0};
            }
        }
        auto mem = readSmall(root_ + "/proc/meminfo");
        if (!mem) {
            return std::nullopt;
        }
        const std::string_view keys[] = {"SwapTotal:", "SwapFree:"};
        std::optional<uint64_t> kib[2];
        linuxfs::fields(*mem, keys, kib);
        const auto& [total, free] = kib;
        if (!total || !free) {
            return std::nullopt;
        }
        // meminfo counts in kB, hence the factor 1024 on both values.
        return SwapUsage{*total * 1024, (*total > *free ? *total - *free : 0) * 1024};
    }

    ThermalState thermalState() const override { return condition_.thermalState(); }

    bool lowPowerMode() const override { return condition_.lowPowerMode(); }

    std::optional<std::vector<std::string>> mountedVolumePaths() const override { return volumes_.paths(); }

    std::optional<VolumeValues> volumeValues(const std::string& path) const override {
        return volumes_.values(path);
    }

  private:
    std::string root_;
    // The files every sample reads, held open.
    mutable linuxfs::KeptFile procStat_;
    mutable linuxfs::KeptFile procMeminfo_;
    mutable linuxsys::VmstatReader procVmstat_;
    mutable linuxfs::KeptFile procLoadavg_;
    mutable linuxfs::KeptFile cpusOnline_;
    mutable linuxsys::MountedVolumes volumes_;
    mutable linuxsys::MachineCondition condition_;
};

} // namespace

std::shared_ptr<const SystemInfo> makeLinuxSystemInfo() {
    // An empty root means the live machine.
    return std::make_shared<LinuxSystemInfo>("");
}

std::shared_ptr<const SystemInfo> makeLinuxSystemInfo(const std::string& root) {
    return std::make_shared<LinuxSystemInfo>(root);
}

Slot<const SystemInfo>& systemInfoSlot() {
    // Allocated once and never deleted, so the slot outlives other statics; its factory builds the
    // live-machine instance.
    static auto& slot = *new Slot<const SystemInfo>([] { return makeLinuxSystemInfo(); });
    return slot;
}

} // namespace welmo::platform
