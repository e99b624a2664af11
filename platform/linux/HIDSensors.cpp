#include "platform/HIDSensors.hpp"

#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/SMCClientHwmon.hpp"

#include <algorithm>
#include <set>

namespace welmo::platform {

namespace {

class LinuxHIDSensors final : public HIDSensors {
  public:
    explicit LinuxHIDSensors(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

    std::vector<TemperatureReading> temperatures() override {
        std::vector<TemperatureReading> out;
        std::set<std::string> drivers;
        for (const auto& d : hwmon::devices(sysRoot_)) {
            drivers.insert(d.name);
            for (int n : hwmon::channels(d.folder, "temp", "_input")) {
                std::string base = d.folder + "/temp" + std::to_string(n);
                auto milli = linuxfs::readInteger(base + "_input");
                if (!milli) {
                    continue;
                }
                auto label = linuxfs::readLine(base + "_label");
                std::string name =
                    d.name + " " + (label && !label->empty() ? *label : "temp" + std::to_string(n));
                out.push_back({name, double(*milli) / 1000.0});
            }
        }
        // Zones registered with hwmon already appear above under their type.
        std::string thermal = sysRoot_ + "/class/thermal";
        for (const auto& zone : linuxfs::listFolder(thermal)) {
            if (zone.rfind("thermal_zone", 0) != 0) {
                continue;
            }
            auto type = linuxfs::readLine(thermal + "/" + zone + "/type");
            auto milli = linuxfs::readInteger(thermal + "/" + zone + "/temp");
            if (!type || type->empty() || !milli) {
                continue;
            }
            std::string asDriver = *type;
            std::replace(asDriver.begin(), asDriver.end(), '-', '_');
            if (drivers.count(asDriver)) {
                continue;
            }
            out.push_back({*type, double(*milli) / 1000.0});
        }
        return out;
    }

  private:
    std::string sysRoot_;
};

} // namespace

std::shared_ptr<HIDSensors> makeLinuxHIDSensors(const std::string& sysRoot) {
    return std::make_shared<LinuxHIDSensors>(sysRoot);
}

Slot<HIDSensors>& hidSensorsSlot() {
    static auto& slot = *new Slot<HIDSensors>([] { return makeLinuxHIDSensors("/sys"); });
    return slot;
}

} // namespace welmo::platform
