// Power sources from /sys/class/power_supply. The machine's own battery is a "Battery" supply whose
// scope is not "Device" (that scope marks mice, keyboards and other peripherals).

#include "platform/Power.hpp"

#include "platform/linux/KernelFiles.hpp"

namespace welmo::platform {

namespace {

class LinuxPower final : public Power {
  public:
    explicit LinuxPower(std::string sysRoot) : folder_(sysRoot + "/class/power_supply") {}

    std::optional<std::vector<PowerSource>> powerSources() override {
        if (!linuxfs::exists(folder_)) {
            return std::nullopt;
        }
        bool onAC = externalPowerOnline();
        std::vector<PowerSource> sources;
        for (const auto& name : linuxfs::listFolder(folder_)) {
            std::string dir = folder_ + "/" + name;
            if (!isInternalBattery(dir)) {
                continue;
            }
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
        for (const auto& name : linuxfs::listFolder(folder_)) {
            std::string dir = folder_ + "/" + name;
            if (!isInternalBattery(dir)) {
                continue;
            }
            SmartBattery b;
            b.cycleCount = linuxfs::readInteger(dir + "/cycle_count");
            b.nominalChargeCapacity = energy(dir, "_full");
            b.designCapacity = energy(dir, "_full_design");
            if (auto tenths = linuxfs::readInteger(dir + "/temp")) {
                b.temperatureHundredths = *tenths * 10;
            }
            b.adapterWatts = adapterWatts();
            return b;
        }
        return std::nullopt;
    }

  private:
    bool isInternalBattery(const std::string& dir) const {
        return linuxfs::readLine(dir + "/type").value_or("") == "Battery" &&
               linuxfs::readLine(dir + "/scope").value_or("System") != "Device" &&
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

    bool isExternal(const std::string& dir) const {
        auto type = linuxfs::readLine(dir + "/type").value_or("");
        return type == "Mains" || type.rfind("USB", 0) == 0;
    }

    bool externalPowerOnline() const {
        for (const auto& name : linuxfs::listFolder(folder_)) {
            std::string dir = folder_ + "/" + name;
            if (isExternal(dir) && linuxfs::readInteger(dir + "/online").value_or(0) == 1) {
                return true;
            }
        }
        return false;
    }

    // The rating of an online adapter that states its voltage and current (USB Power Delivery).
    std::optional<int64_t> adapterWatts() const {
        for (const auto& name : linuxfs::listFolder(folder_)) {
            std::string dir = folder_ + "/" + name;
            if (!isExternal(dir) || linuxfs::readInteger(dir + "/online").value_or(0) != 1) {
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

    std::string folder_;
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
