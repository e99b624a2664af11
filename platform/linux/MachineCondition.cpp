/*
 * Reports the machine's heat, power profile, memory pressure and processor core groups by reading
 * kernel files, every path prefixed with root_ so another tree can stand in for the live one.
 * Thermal zones and their trip points are found by a directory scan, kept under zonesMutex_ and
 * scanned again after kRediscover. Each zone's current temperature, the pressure file and the
 * profile file are read through readTable on each call. Core groups are counted once per object
 * under call_once and then returned as stored.
 */
#include "platform/linux/SystemInfoParts.hpp"

#include <dirent.h>
#include <set>

namespace welmo::platform::linuxsys {

namespace {

using linuxfs::readSmall;

// A file most machines lack (no pressure accounting, no firmware profile) is looked for again
// after this long rather than on every sample.
constexpr std::chrono::seconds kLookAgain{60};
// Zones come and go with drivers only: they are looked for again after this long.
constexpr std::chrono::seconds kRediscover{60};

} // namespace

MachineCondition::MachineCondition(std::string root)
    : root_(std::move(root)), procPressure_(root_ + "/proc/pressure/memory", kLookAgain),
      platformProfile_(root_ + "/sys/firmware/acpi/platform_profile", kLookAgain) {}

ThermalState MachineCondition::thermalState() {
    std::lock_guard lock(zonesMutex_);
    const auto now = std::chrono::steady_clock::now();
    // A missing list, from a thermal folder that could not be opened, is looked for on every call;
    // a found list, even an empty one, is kept for 60 s.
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
        // States are ranked by their enumerator values, the greater taken as worse, so the result
        // is the hottest zone's state.
        if (state && (!worst || int(*state) > int(*worst))) {
            worst = state;
        }
    }
    // Zones whose temperature cannot be read are skipped; if none can be read, or there are no
    // zones, the state is unknown.
    return worst.value_or(ThermalState::unknown);
}

bool MachineCondition::lowPowerMode() {
    auto text = readTable(platformProfile_, true);
    // A missing or unreadable profile file counts as not low power.
    return text && linuxfs::trim(*text) == "low-power";
}

std::optional<int64_t> MachineCondition::pressureLevel() {
    auto text = readTable(procPressure_, true);
    if (!text) {
        return std::nullopt;
    }
    // Finds the line beginning with the kind and " avg10=" (7 characters) and takes the number
    // that starts the rest, e.g. "some avg10=12.50 avg60=..." gives 12.5.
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
    // A missing "full" line counts as 0, leaving "some" to decide.
    double full = avg10("full").value_or(0);
    // Share of the last 10 s in which tasks stalled on memory: all of them, or at least one.
    if (full >= 10 || *some >= 40) {
        // Levels are 1, 2 or 4: e.g. some 12.5 and full 3 give 2; full 10.5 gives 4 whatever
        // "some" is.
        return 4;
    }
    if (*some >= 10) {
        return 2;
    }
    return 1;
}

std::optional<std::vector<MachineCondition::Zone>> MachineCondition::thermalZones() const {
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
        // Trip points are read in order from 0, at most 32, stopping at the first one without a
        // type file.
        for (int i = 0; i < 32; ++i) {
            std::string trip = folder + "/trip_point_" + std::to_string(i);
            auto type = readSmall(trip + "_type");
            auto tempText = type ? readSmall(trip + "_temp") : std::nullopt;
            auto value = tempText ? linuxfs::parseInteger(*tempText) : std::nullopt;
            if (!type) {
                break;
            }
            // A trip without a readable positive temperature is skipped, not taken as the end.
            if (!value || *value <= 0) {
                continue;
            }
            auto kind = linuxfs::trim(*type);
            if (kind == "critical") {
                // The lowest critical trip is kept, e.g. trips at 105000 and 100000 give 100000.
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

// Temperatures are in thousandths of a degree: with throttle at 95000, 87000 is fair, 96000
// serious, 80000 nominal. A zone with no usable trips is nominal whenever readable.
std::optional<ThermalState> MachineCondition::zoneState(const Zone& zone) {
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

// Online processors are grouped by cpu_capacity, greatest first, and each group counts distinct
// package and core pairs, so threads sharing a core count once: eight threads on two fast and four
// slow cores give {2, 4}.
const std::vector<int64_t>& MachineCondition::performanceLevels() {
    std::call_once(levelsOnce_, [this] {
        std::string base = root_ + "/sys/devices/system/cpu";
        std::map<int64_t, std::set<std::pair<int64_t, int64_t>>, std::greater<>> byCapacity;
        for (int cpu = 0; cpu < 4096; ++cpu) {
            std::string dir = base + "/cpu" + std::to_string(cpu);
            auto core = readSmall(dir + "/topology/core_id");
            if (!core) {
                // cpu0 lacking a core id is skipped; the first later gap ends the scan.
                if (cpu > 0) {
                    break;
                }
                continue;
            }
            auto online = readSmall(dir + "/online");
            // A processor without an online file counts as online.
            if (online && linuxfs::trim(*online) == "0") {
                continue;
            }
            auto capText = readSmall(dir + "/cpu_capacity");
            // Without a capacity file every processor falls into capacity 0, giving one level.
            int64_t capacity = capText ? linuxfs::parseInteger(*capText).value_or(0) : 0;
            auto pkgText = readSmall(dir + "/topology/physical_package_id");
            int64_t package = pkgText ? linuxfs::parseInteger(*pkgText).value_or(0) : 0;
            // A core id that does not parse is replaced by the processor's number.
            byCapacity[capacity].insert({package, linuxfs::parseInteger(*core).value_or(cpu)});
        }
        for (const auto& [capacity, cores] : byCapacity) {
            levels_.push_back(int64_t(cores.size()));
        }
    });
    return levels_;
}

} // namespace welmo::platform::linuxsys
