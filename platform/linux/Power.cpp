// Power sources from /sys/class/power_supply. The machine's own battery is a "Battery" supply whose
// scope is not "Device" (that scope marks mice, keyboards and other peripherals).

#include "platform/Power.hpp"

#include "platform/linux/KernelFiles.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/statfs.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

bool isExternalType(const std::string& type) {
    return type == "Mains" || type.rfind("USB", 0) == 0;
}

// The supplies' folder. On sysfs it is held open and listed again from its start on each call,
// which spares the lookup and the open of the path: a rewound listing is the folder as it is now,
// so a battery put in or taken out shows on the next call. A stand-in tree is opened each time.
class SupplyFolder {
  public:
    explicit SupplyFolder(std::string path) : path_(std::move(path)) {}
    ~SupplyFolder() {
        if (held_) {
            ::closedir(held_);
        }
    }
    SupplyFolder(const SupplyFolder&) = delete;
    SupplyFolder& operator=(const SupplyFolder&) = delete;

    const std::string& path() const { return path_; }

    // The names in the folder, sorted; nothing when it is missing.
    std::optional<std::vector<std::string>> list() {
        std::lock_guard lock(mutex_);
        DIR* dir = held_;
        if (dir) {
            ::rewinddir(dir);
        } else {
            int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                return std::nullopt;
            }
            struct statfs fs {};
            const bool kernel = ::fstatfs(fd, &fs) == 0 && fs.f_type == SYSFS_MAGIC;
            dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                return std::nullopt;
            }
            if (kernel) {
                held_ = dir;
            }
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        if (dir != held_) {
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
    std::mutex mutex_;
    DIR* held_ = nullptr;
};

class LinuxPower final : public Power {
  public:
    explicit LinuxPower(std::string sysRoot) : folder_(sysRoot + "/class/power_supply") {}

    // One listing, and each supply's type read once, serve the batteries and the adapters.
    std::optional<std::vector<PowerSource>> powerSources() override {
        auto names = folder_.list();
        if (!names) {
            return std::nullopt;
        }
        bool onAC = false;
        std::vector<std::string> batteries;
        for (const auto& name : *names) {
            std::string dir = folder_.path() + "/" + name;
            const std::string type = linuxfs::readLine(dir + "/type").value_or("");
            if (isExternalType(type)) {
                onAC = onAC || linuxfs::readInteger(dir + "/online").value_or(0) == 1;
            } else if (isInternalBattery(dir, type)) {
                batteries.push_back(std::move(dir));
            }
        }
        std::vector<PowerSource> sources;
        for (const auto& dir : batteries) {
            PowerSource s;
            s.type = "InternalBattery";
            if (auto capacity = linuxfs::readInteger(dir + "/capacity")) {
                s.currentCapacity = *capacity;
                s.maxCapacity = 100;
            } else if (auto e = energy(dir, "_now"); e) {
                s.currentCapacity = *e;
                s.maxCapacity = energy(dir, "_full");
            }
            auto status = linuxfs::readLine(dir + "/status").value_or("");
            s.isCharging = status == "Charging";
            bool external = onAC || status == "Charging" || status == "Full" || status == "Not charging";
            s.powerSourceState = external ? "AC Power" : "Battery Power";
            s.timeToEmpty = minutesToEmpty(dir, status);
            sources.push_back(std::move(s));
        }
        return sources;
    }

    std::optional<SmartBattery> smartBattery() override {
        auto names = folder_.list();
        if (!names) {
            return std::nullopt;
        }
        std::vector<std::string> adapters;
        std::optional<std::string> battery;
        for (const auto& name : *names) {
            std::string dir = folder_.path() + "/" + name;
            const std::string type = linuxfs::readLine(dir + "/type").value_or("");
            if (isExternalType(type)) {
                adapters.push_back(std::move(dir));
            } else if (!battery && isInternalBattery(dir, type)) {
                battery = std::move(dir);
            }
        }
        if (!battery) {
            return std::nullopt;
        }
        const std::string& dir = *battery;
        SmartBattery b;
        b.cycleCount = linuxfs::readInteger(dir + "/cycle_count");
        b.nominalChargeCapacity = energy(dir, "_full");
        b.designCapacity = energy(dir, "_full_design");
        if (auto tenths = linuxfs::readInteger(dir + "/temp")) {
            b.temperatureHundredths = *tenths * 10;
        }
        b.adapterWatts = adapterWatts(adapters);
        return b;
    }

  private:
    static bool isInternalBattery(const std::string& dir, const std::string& type) {
        return type == "Battery" && linuxfs::readLine(dir + "/scope").value_or("System") != "Device" &&
               linuxfs::readInteger(dir + "/present").value_or(1) != 0;
    }

    // Energy in µWh when the battery reports energy, else charge in µAh; never the two mixed.
    static std::optional<int64_t> energy(const std::string& dir, const std::string& suffix) {
        bool usesEnergy = linuxfs::exists(dir + "/energy_now") || linuxfs::exists(dir + "/energy_full");
        return linuxfs::readInteger(dir + (usesEnergy ? "/energy" : "/charge") + suffix);
    }

    static std::optional<int64_t> minutesToEmpty(const std::string& dir, const std::string& status) {
        if (auto seconds = linuxfs::readInteger(dir + "/time_to_empty_now")) {
            return *seconds / 60;
        }
        if (status != "Discharging") {
            return std::nullopt;
        }
        bool usesEnergy = linuxfs::exists(dir + "/energy_now");
        auto left = linuxfs::readInteger(dir + (usesEnergy ? "/energy_now" : "/charge_now"));
        auto rate = linuxfs::readInteger(dir + (usesEnergy ? "/power_now" : "/current_now"));
        if (!left || !rate || *rate <= 0) {
            return std::nullopt;
        }
        return *left * 60 / *rate;
    }

    // The rating of an online adapter that states its voltage and current (USB Power Delivery).
    static std::optional<int64_t> adapterWatts(const std::vector<std::string>& adapters) {
        for (const auto& dir : adapters) {
            if (linuxfs::readInteger(dir + "/online").value_or(0) != 1) {
                continue;
            }
            auto microvolts = linuxfs::readInteger(dir + "/voltage_max");
            auto microamps = linuxfs::readInteger(dir + "/current_max");
            if (microvolts && microamps && *microvolts > 0 && *microamps > 0) {
                return int64_t(double(*microvolts) * double(*microamps) / 1e12);
            }
        }
        return std::nullopt;
    }

    SupplyFolder folder_;
};

} // namespace

std::shared_ptr<Power> makeLinuxPower(const std::string& sysRoot) {
    return std::make_shared<LinuxPower>(sysRoot);
}

Slot<Power>& powerSlot() {
    static auto& slot = *new Slot<Power>([] { return makeLinuxPower("/sys"); });
    return slot;
}

} // namespace welmo::platform
