/*
 * Describes the machine and its operating system from files under the sys, proc and etc roots
 * given at construction. Model, processor text, system version and boot time are cached behind
 * their own mutexes, each read again only on its own sign of change or never. machineInfoSlot
 * builds the default instance on the live roots.
 */
#include "platform/MachineInfo.hpp"

#include "platform/Files.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <cmath>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <tuple>

namespace welmo::platform {

namespace {

std::string trimmed(std::string s) {
    // Trailing spaces, tabs, newlines and NULs go, but only spaces and tabs are cut from the
    // front; an all-blank string becomes empty.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\0' || s.back() == '\t')) {
        s.pop_back();
    }
    size_t start = s.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : s.substr(start);
}

// The value of KEY= in an os-release file, without its quotes.
std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first line starting with the key counts.
        if (line.rfind(key + "=", 0) != 0) {
            continue;
        }
        std::string value = trimmed(line.substr(key.size() + 1));
        // Strips one matching pair of double or single quotes: "\"Example OS 1\"" becomes Example
        // OS 1; a lone quote is kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return std::nullopt;
}

class LinuxMachineInfo final : public MachineInfo {
  public:
    LinuxMachineInfo(std::string sysRoot, std::string procRoot, std::string etcRoot)
        : sysRoot_(std::move(sysRoot)), procRoot_(std::move(procRoot)), etcRoot_(std::move(etcRoot)) {}

    // The model and the processor stay for the life of the program: read once, as every sample's
    // sensor report asks for them (the processor's text costs a pass over /proc/cpuinfo).
    std::optional<std::string> model() override {
        std::lock_guard lock(hardwareMutex_);
        // The outer optional is empty only before the first read; an absent model is stored as an
        // inner empty one and never looked for again.
        if (!model_) {
            model_ = readModel();
        }
        return *model_;
    }

    std::optional<std::string> processorBrand() override {
        std::lock_guard lock(hardwareMutex_);
        if (!processorBrand_) {
            processorBrand_ = readProcessorBrand();
        }
        return *processorBrand_;
    }

    std::optional<std::string> readModel() const {
        // A blank DMI product name falls through to the device-tree model.
        if (auto dmi = linuxfs::readLine(sysRoot_ + "/class/dmi/id/product_name");
            dmi && !trimmed(*dmi).empty()) {
            return trimmed(*dmi);
        }
        // The device-tree model ends in a NUL.
        if (auto dt = linuxfs::readSmall(sysRoot_ + "/firmware/devicetree/base/model")) {
            std::string text = trimmed(dt->substr(0, dt->find('\0')));
            if (!text.empty()) {
                return text;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> readProcessorBrand() const {
        // Reads up to 1 MiB and returns the first non-empty value keyed "model name" or "Model".
        auto text = linuxfs::readSmall(procRoot_ + "/cpuinfo", 1 << 20);
        if (!text) {
            return std::nullopt;
        }
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string key = trimmed(line.substr(0, colon));
            if (key == "model name" || key == "Model") {
                std::string value = trimmed(line.substr(colon + 1));
                if (!value.empty()) {
                    return value;
                }
            }
        }
        return std::nullopt;
    }

    // Every sample's report names the system: the file is read again only when it changed (an
    // upgrade replaces it), which one look at its status tells.
    std::string osVersion() override {
        // The etc file is tried first, then usr/lib reached through etcRoot_; the stamp holds the
        // path, so switching files forces a read.
        for (const char* file : {"/os-release", "/../usr/lib/os-release"}) {
            const std::string path = etcRoot_ + file;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                continue;
            }
            const auto stamp = std::tuple(path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
            {
                std::lock_guard lock(osMutex_);
                // Only the comparison is under the lock; the file is read outside it.
                if (osStamp_ == stamp) {
                    return osVersion_;
                }
            }
            if (auto text = readFile(path)) {
                // A file without a usable PRETTY_NAME is not cached and the next file is tried;
                // with neither, the kernel's name and release are returned.
                if (auto pretty = osReleaseValue(*text, "PRETTY_NAME"); pretty && !pretty->empty()) {
                    std::lock_guard lock(osMutex_);
                    osStamp_ = stamp;
                    osVersion_ = *pretty;
                    return *pretty;
                }
            }
        }
        utsname u{};
        if (uname(&u) == 0) {
            return std::string(u.sysname) + " " + u.release;
        }
        return "Linux";
    }

    std::optional<std::string> osName() override {
        for (const char* file : {"/os-release", "/../usr/lib/os-release"}) {
            if (auto text = readFile(etcRoot_ + file)) {
                auto name = osReleaseValue(*text, "NAME");
                // The first readable file decides even when it lacks NAME; the second is not tried
                // then.
                return name && !name->empty() ? name : std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> computerName() override {
        if (auto text = readFile(etcRoot_ + "/machine-info")) {
            // PRETTY_HOSTNAME is parsed with the same KEY= reader; without it the kernel's node
            // name is used.
            if (auto pretty = osReleaseValue(*text, "PRETTY_HOSTNAME"); pretty && !pretty->empty()) {
                return *pretty;
            }
        }
        utsname u{};
        if (uname(&u) == 0 && u.nodename[0] != '\0') {
            return std::string(u.nodename);
        }
        return std::nullopt;
    }

    // The kernel gives the boot time as the wall clock less the time since boot, so it moves only
    // when the wall clock is set: it is read again once that difference has moved, not every time
    // (the file is the kernel's costliest small one to make).
    std::optional<int64_t> bootTime() override {
        const double offset = wallLessUptime();
        std::lock_guard lock(bootMutex_);
        // Drift under half a second keeps the cached value; setting the clock 3 s forward moves
        // the offset by 3 and forces a read. A failed read is cached too until the offset moves.
        if (!boot_ || std::abs(offset - bootOffset_) >= 0.5) {
            boot_ = readBootTime();
            bootOffset_ = offset;
        }
        return *boot_;
    }

    double systemUptime() override {
        timespec ts{};
        // CLOCK_BOOTTIME includes time spent suspended.
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

  private:
    static double wallLessUptime() {
        timespec wall{};
        timespec up{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_BOOTTIME, &up);
        // E.g. wall 1000.2 s and uptime 400.7 s give 599.5 s.
        return double(wall.tv_sec - up.tv_sec) + double(wall.tv_nsec - up.tv_nsec) / 1e9;
    }

    std::optional<int64_t> readBootTime() const {
        auto text = linuxfs::readSmall(procRoot_ + "/stat", 1 << 20);
        if (!text) {
            return std::nullopt;
        }
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("btime ", 0) == 0) {
                try {
                    // The btime value is in whole seconds; text that does not start with a number
                    // makes stoll throw and gives nothing.
                    return std::stoll(line.substr(6));
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }

    std::mutex osMutex_;
    // Path, device, inode, size and both change times, compared whole against a fresh stat.
    std::optional<std::tuple<std::string, dev_t, ino_t, off_t, time_t, long, time_t, long>> osStamp_;
    std::string osVersion_;
    std::mutex bootMutex_;
    // Outer optional set once a read was made; inner one holds that read's result.
    std::optional<std::optional<int64_t>> boot_;
    double bootOffset_ = 0;
    std::mutex hardwareMutex_;
    std::optional<std::optional<std::string>> model_;
    std::optional<std::optional<std::string>> processorBrand_;
    std::string sysRoot_;
    std::string procRoot_;
    std::string etcRoot_;
};

} // namespace

std::shared_ptr<MachineInfo> makeLinuxMachineInfo(const std::string& sysRoot, const std::string& procRoot,
                                                  const std::string& etcRoot) {
    return std::make_shared<LinuxMachineInfo>(sysRoot, procRoot, etcRoot);
}

Slot<MachineInfo>& machineInfoSlot() {
    // Allocated with new and never freed, so the slot stays usable while the program exits.
    static auto& slot = *new Slot<MachineInfo>([] { return makeLinuxMachineInfo("/sys", "/proc", "/etc"); });
    return slot;
}

} // namespace welmo::platform
