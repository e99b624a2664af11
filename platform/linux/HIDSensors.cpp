/*
 * Reads temperatures from the hwmon devices and thermal zones under a sysfs root and reports each
 * in degrees under a readable name. temperatures() holds the mutex, rebuilds the sensor list
 * through discover() on the first call or once kRediscover has passed, then reads every kept file
 * and turns millidegrees into degrees. discover() adds each hwmon temp channel, named by its
 * driver and label, then each thermal zone whose type is not already a hwmon driver. A
 * process-wide slot builds one instance over "/sys" when first asked.
 */
#include "platform/HIDSensors.hpp"

#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/SMCClientHwmon.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace welmo::platform {

namespace {

class LinuxHIDSensors final : public HIDSensors {
  public:
    explicit LinuxHIDSensors(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

    std::vector<TemperatureReading> temperatures() override {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // found_ covers the first call, when foundAt_ holds no time yet; after that the list is
        // rebuilt at most once per kRediscover.
        if (!found_ || now - foundAt_ > kRediscover) {
            sensors_ = discover();
            found_ = true;
            foundAt_ = now;
        }
        std::vector<TemperatureReading> out;
        // One buffer per thread, so its room is reused from sample to sample; the mutex keeps two
        // callers on one thread's buffer apart anyway.
        thread_local std::string buffer;
        for (const auto& sensor : sensors_) {
            auto text = sensor.input->read(buffer, 4095, true);
            // A file that cannot be read or does not hold one integer is left out of this sample,
            // not reported as zero; "45000\n" gives 45.0.
            if (auto milli = text ? linuxfs::parseInteger(*text) : std::nullopt) {
                out.push_back({sensor.name, double(*milli) / 1000.0});
            }
        }
        return out;
    }

  private:
    // One temperature file and the name it is reported under. The file is held open between
    // samples; each read asks the driver afresh.
    struct Sensor {
        std::string name;
        std::unique_ptr<linuxfs::KeptFile> input;
    };
    // Devices, channels and labels come and go with drivers only: looked for again after this long.
    static constexpr std::chrono::seconds kRediscover{60};

    std::vector<Sensor> discover() const {
        std::vector<Sensor> out;
        std::set<std::string> drivers;
        for (const auto& d : hwmon::devices(sysRoot_)) {
            drivers.insert(d.name);
            for (int n : hwmon::channels(d.folder, "temp", "_input")) {
                std::string base = d.folder + "/temp" + std::to_string(n);
                auto label = linuxfs::readLine(base + "_label");
                // With no label, or an empty one, the channel number names it: channel 3 of driver
                // "d" becomes "d temp3".
                std::string name =
                    d.name + " " + (label && !label->empty() ? *label : "temp" + std::to_string(n));
                out.push_back({name, std::make_unique<linuxfs::KeptFile>(base + "_input")});
            }
        }
        // Zones registered with hwmon already appear above under their type.
        std::string thermal = sysRoot_ + "/class/thermal";
        for (const auto& zone : linuxfs::listFolder(thermal)) {
            if (zone.rfind("thermal_zone", 0) != 0) {
                continue;
            }
            auto type = linuxfs::readLine(thermal + "/" + zone + "/type");
            if (!type || type->empty()) {
                continue;
            }
            std::string asDriver = *type;
            // A zone of type "a-b" is taken as driver "a_b", so a zone already listed through
            // hwmon is not reported twice.
            std::replace(asDriver.begin(), asDriver.end(), '-', '_');
            if (drivers.count(asDriver)) {
                continue;
            }
            out.push_back({*type, std::make_unique<linuxfs::KeptFile>(thermal + "/" + zone + "/temp")});
        }
        return out;
    }

    std::string sysRoot_;
    std::mutex mutex_;
    bool found_ = false;
    std::chrono::steady_clock::time_point foundAt_;
    std::vector<Sensor> sensors_;
};

} // namespace

std::shared_ptr<HIDSensors> makeLinuxHIDSensors(const std::string& sysRoot) {
    return std::make_shared<LinuxHIDSensors>(sysRoot);
}

Slot<HIDSensors>& hidSensorsSlot() {
    // Allocated and never deleted, so the slot is never destroyed and can still be used while
    // other statics are torn down at exit.
    static auto& slot = *new Slot<HIDSensors>([] { return makeLinuxHIDSensors("/sys"); });
    return slot;
}

} // namespace welmo::platform
