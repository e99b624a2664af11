#include "core/monitor/Sensors.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/Network.hpp"
#include "core/monitor/SMC.hpp"
#include "platform/HIDSensors.hpp"
#include "platform/IOStats.hpp"
#include "platform/MachineInfo.hpp"
#include "platform/Power.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>

namespace welmo::Sensors {

namespace {

double mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

bool hasPrefix(const std::string& s, std::string_view p) {
    return s.compare(0, p.size(), p) == 0;
}

// The controller's process-wide state; everything here is touched only under `lock`. It belongs to
// the client it was opened on: a client installed in its place is a different controller.
struct Controller {
    std::mutex lock;
    bool opened = false;
    std::shared_ptr<platform::SMCClient> client;
    std::unique_ptr<SMC> smc;
    std::optional<std::vector<std::string>> temperatureKeys;
};

Controller& controller() {
    static Controller c;
    return c;
}

struct ControllerReadings {
    std::vector<FanInfo> fans;
    std::optional<double> power;
    std::vector<double> processor;
    std::vector<double> graphics;
};

ControllerReadings readController() {
    ControllerReadings r;
    auto& c = controller();
    std::lock_guard lock(c.lock);
    auto client = platform::smcClient();
    if (!c.opened || client != c.client) {
        c.opened = true;
        c.client = client;
        c.smc = client ? std::make_unique<SMC>(client) : nullptr;
        c.temperatureKeys.reset();
    }
    if (!c.smc) {
        return r;
    }
    const SMC& smc = *c.smc;
    r.fans = smc.fans();
    r.power = smc.readDouble("PSTR");
    if (!c.temperatureKeys) {
        std::vector<std::string> keys;
        for (auto& key : smc.allKeys()) {
            if (!hasPrefix(key, "Tp") && !hasPrefix(key, "Tg")) {
                continue;
            }
            if (auto v = smc.read(key); v && v->type == "flt ") {
                keys.push_back(std::move(key));
            }
        }
        c.temperatureKeys = std::move(keys);
    }
    for (const auto& key : *c.temperatureKeys) {
        auto v = smc.readDouble(key);
        if (!v || !(*v > 5 && *v < 130)) {
            continue;
        }
        (hasPrefix(key, "Tp") ? r.processor : r.graphics).push_back(*v);
    }
    return r;
}

// The hottest of the sensors a test picks; nothing when none passes.
template <class Pick>
std::optional<double> hottest(const std::vector<SensorReport::Temperature>& temps, Pick pick) {
    std::optional<double> best;
    for (const auto& t : temps) {
        if (pick(t.name) && (!best || t.celsius > *best)) {
            best = t.celsius;
        }
    }
    return best;
}

std::string lowered(std::string s) {
    for (auto& ch : s) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = char(ch - 'A' + 'a');
        }
    }
    return s;
}

} // namespace

SensorReport read(const std::optional<SensorCounters>& previous, const SensorCounters& current) {
    SensorReport report;
    std::optional<double> interval;
    if (previous) {
        interval = std::max(current.time - previous->time, 0.001);
    }
    const InterfaceCounters* before = previous ? &previous->interfaces : nullptr;
    std::tie(report.networkInBytesPerSec, report.networkOutBytesPerSec) =
        Network::totalRates(before, current.interfaces, interval);

    report.temperatures = hidTemperatures();
    auto smc = readController();
    report.fans = std::move(smc.fans);

    report.model = sysctlString("hw.model").value_or("Mac");
    report.chip = sysctlString("machdep.cpu.brand_string").value_or("");
    report.osVersion = platform::machineInfo()->osVersion();
    report.uptimeSeconds = uptime();

    const auto& temps = report.temperatures;
    if (!smc.processor.empty()) {
        report.cpuCelsius = welmo::roundHalfAwayFromZero(mean(smc.processor), 1);
        report.cpuMaxCelsius =
            welmo::roundHalfAwayFromZero(*std::max_element(smc.processor.begin(), smc.processor.end()), 1);
    } else {
        report.cpuCelsius = hottest(temps, [](const std::string& n) {
            return n.find("ACC") != std::string::npos || n.find("tdie") != std::string::npos;
        });
    }
    if (!smc.graphics.empty()) {
        report.gpuCelsius = welmo::roundHalfAwayFromZero(mean(smc.graphics), 1);
    } else {
        report.gpuCelsius =
            hottest(temps, [](const std::string& n) { return n.find("GPU") != std::string::npos; });
    }
    report.socMaxCelsius = hottest(temps, [](const std::string& n) {
        return lowered(n).find("battery") == std::string::npos && n.find("gas gauge") == std::string::npos;
    });

    if (smc.power && *smc.power > 0 && *smc.power < 1000) {
        report.systemWatts = smc.power;
    }
    report.hasFans = !report.fans.empty();
    report.gpuPercent = gpuPercent();
    report.battery = battery();
    report.connections = Network::connections(before, current.interfaces, interval);
    if (previous) {
        auto perSecond = [&](uint64_t now, uint64_t then) {
            return now < then ? 0.0 : double(now - then) / *interval;
        };
        report.diskReadBytesPerSec = perSecond(current.diskRead, previous->diskRead);
        report.diskWriteBytesPerSec = perSecond(current.diskWrite, previous->diskWrite);
    }
    return report;
}

SensorCounters counters() {
    SensorCounters c;
    std::tie(c.diskRead, c.diskWrite) = diskCounters();
    c.time = platform::machineInfo()->systemUptime();
    c.interfaces = Network::counters();
    return c;
}

std::vector<SensorReport::Temperature> hidTemperatures() {
    std::map<std::string, std::vector<double>> groups;
    for (const auto& r : platform::hidSensors()->temperatures()) {
        if (r.celsius > 0 && r.celsius < 150) {
            groups[r.name].push_back(r.celsius);
        }
    }
    std::vector<SensorReport::Temperature> out; // std::map: already sorted by name
    for (const auto& [name, values] : groups) {
        out.push_back({name, welmo::roundHalfAwayFromZero(mean(values), 1)});
    }
    return out;
}

std::pair<uint64_t, uint64_t> diskCounters() {
    auto bytes = platform::ioStats()->diskBytes();
    if (!bytes) {
        return {0, 0};
    }
    return {bytes->read, bytes->written};
}

std::optional<SensorReport::Battery> battery() {
    auto sources = platform::power()->powerSources();
    if (!sources) {
        return std::nullopt;
    }
    auto it = std::find_if(sources->begin(), sources->end(),
                           [](const platform::PowerSource& s) { return s.type == "InternalBattery"; });
    if (it == sources->end()) {
        return std::nullopt;
    }
    SensorReport::Battery b;
    int64_t currentCapacity = it->currentCapacity.value_or(0);
    int64_t maxCapacity = it->maxCapacity.value_or(100);
    b.percent = maxCapacity < 1 ? currentCapacity : currentCapacity * 100 / maxCapacity;
    if (it->timeToEmpty && *it->timeToEmpty >= 1) {
        b.minutesLeft = it->timeToEmpty;
    }
    b.charging = it->isCharging.value_or(false);
    b.onAC = it->powerSourceState == "AC Power";

    auto smart = platform::power()->smartBattery();
    if (!smart) {
        return b;
    }
    b.cycleCount = smart->cycleCount;
    auto full = smart->nominalChargeCapacity ? smart->nominalChargeCapacity : smart->rawMaxCapacity;
    if (full && smart->designCapacity && *smart->designCapacity >= 1) {
        double health = std::round(double(*full) * 100.0 / double(*smart->designCapacity));
        b.healthPercent = std::min<int64_t>(int64_t(health), 100);
    }
    if (smart->temperatureHundredths) {
        b.celsius = double(*smart->temperatureHundredths) / 100.0;
    }
    if (smart->adapterWatts && *smart->adapterWatts >= 1) {
        b.adapterWatts = smart->adapterWatts;
    }
    return b;
}

std::optional<int64_t> gpuPercent() {
    auto values = platform::ioStats()->gpuUtilizations();
    if (!values || values->empty()) {
        return std::nullopt;
    }
    return std::max<int64_t>(*std::max_element(values->begin(), values->end()), 0);
}

double uptime() {
    auto info = platform::machineInfo();
    if (auto boot = info->bootTime()) {
        double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return now - double(*boot);
    }
    return info->systemUptime();
}

std::optional<std::string> sysctlString(std::string_view name) {
    std::optional<std::string> text;
    if (name == "hw.model") {
        text = platform::machineInfo()->model();
    } else if (name == "machdep.cpu.brand_string") {
        text = platform::machineInfo()->processorBrand();
    }
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace welmo::Sensors
