#pragma once
// The value sets a tray item may show: the default, each metric alone, every metric together and
// separate, before the first sample, no metric, each load level, and every value at its widest and
// at its narrowest. The label tool draws them; the slot tests measure them.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/model/TovikWelmoApp.hpp"
#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace welmo::tray_sets {

inline constexpr double kGiB = 1073741824.0;

struct Values {
    double cpu = 0.37;
    LoadLevel level = LoadLevel::busy;
    double memoryGiB = 3.5;
    double freeGiB = 12.6;
    double celsius = 47.9;
    double watts = 42.4;
    double inBytes = 1572864; // 1.5 MiB/s
    double outBytes = 307200; // 300 KiB/s
    int64_t health = 87;
};

inline WelmoSnapshot snapshotOf(const Values& v) {
    WelmoSnapshot s;
    s.metrics.cpu.usage = v.cpu;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.totalBytes = uint64_t(256 * kGiB);
    s.metrics.memory.usedBytes = uint64_t(v.memoryGiB * kGiB);
    s.metrics.volumes = {{"/", "root", int64_t(4000 * kGiB), int64_t(v.freeGiB * kGiB)}};
    s.assessment.level = v.level;
    s.health = Health{v.health, {}};
    SensorReport r;
    r.cpuCelsius = v.celsius;
    r.systemWatts = v.watts;
    r.networkInBytesPerSec = v.inBytes;
    r.networkOutBytesPerSec = v.outBytes;
    s.sensors = r;
    return s;
}

// Nine samples of changing traffic, the last being the values' own.
inline TrafficHistory trafficOf(const Values& v) {
    TrafficHistory h;
    SensorReport r;
    for (int i = 1; i <= 9; ++i) {
        r.networkInBytesPerSec = v.inBytes * i / 9;
        r.networkOutBytesPerSec = v.outBytes * (10 - i) / 9;
        h.append(r);
    }
    return h;
}

struct Item {
    std::string name; // "main" or the metric's raw value
    BarLabel label;
};

struct ValueSet {
    std::string name;
    std::vector<Item> items;
};

// The items the settings call for, on the values (none: before the first sample).
inline std::vector<Item> itemsOf(const std::map<std::string, std::string>& stored,
                                 const std::optional<Values>& values) {
    platform::fake::MemoryUserDefaults store;
    store.values = stored;
    Settings settings(store);
    std::optional<WelmoSnapshot> snapshot;
    TrafficHistory history;
    if (values) {
        snapshot = snapshotOf(*values);
        history = trafficOf(*values);
    }
    const WelmoSnapshot* s = snapshot ? &*snapshot : nullptr;
    std::vector<Item> items;
    for (const auto& item : TovikWelmoApp::items(settings)) {
        if (item.metric) {
            items.push_back(
                {rawValue(*item.metric), metricLabel(s, history, *item.metric, settings.barNetworkStyle())});
        } else {
            items.push_back({"main", statusLabel(s, history, settings.barMetrics(), settings.barLayout(),
                                                 settings.barNetworkStyle())});
        }
    }
    return items;
}

inline const std::string kEveryMetric = "cpu,memory,temperature,disk,network,power,health";

inline std::vector<ValueSet> valueSets() {
    Values widest;
    widest.cpu = 1.0;
    widest.level = LoadLevel::critical;
    widest.memoryGiB = 123.4;
    widest.freeGiB = 1234;
    widest.celsius = 105.2;
    widest.watts = 142.4;
    widest.inBytes = 241172480; // 230M
    widest.outBytes = 524288;   // 512K
    widest.health = 100;
    Values narrowest;
    narrowest.cpu = 0;
    narrowest.level = LoadLevel::ok;
    narrowest.memoryGiB = 0.4;
    narrowest.freeGiB = 0.2;
    narrowest.celsius = 9;
    narrowest.watts = 3;
    narrowest.inBytes = 0;
    narrowest.outBytes = 1000;
    narrowest.health = 5;
    Values ok;
    ok.cpu = 0.12;
    ok.level = LoadLevel::ok;
    Values overloaded;
    overloaded.cpu = 0.88;
    overloaded.level = LoadLevel::overloaded;

    std::vector<ValueSet> sets{{"default", itemsOf({}, Values{})}};
    for (const char* metric : {"memory", "temperature", "disk", "network", "power", "health"}) {
        sets.push_back({metric, itemsOf({{"barMetrics", metric}}, Values{})});
    }
    sets.push_back(
        {"network-bars", itemsOf({{"barMetrics", "network"}, {"barNetworkStyle", "bars"}}, Values{})});
    sets.push_back({"every-metric", itemsOf({{"barMetrics", kEveryMetric}}, Values{})});
    sets.push_back({"every-metric-bars",
                    itemsOf({{"barMetrics", kEveryMetric}, {"barNetworkStyle", "bars"}}, Values{})});
    sets.push_back(
        {"separate", itemsOf({{"barMetrics", kEveryMetric}, {"barLayout", "separate"}}, Values{})});
    sets.push_back(
        {"first-run", itemsOf({{"barMetrics", kEveryMetric}, {"barLayout", "separate"}}, std::nullopt)});
    sets.push_back({"no-metric", itemsOf({{"barMetrics", ""}}, Values{})});
    sets.push_back({"level-ok", itemsOf({}, ok)});
    sets.push_back({"level-overloaded", itemsOf({}, overloaded)});
    sets.push_back({"widest", itemsOf({{"barMetrics", kEveryMetric}}, widest)});
    sets.push_back({"narrowest", itemsOf({{"barMetrics", kEveryMetric}}, narrowest)});
    return sets;
}

// The slot sizes drawn: the common panels' 22 and 24 pixels, and 22 points at scale 2.
inline constexpr int kSlotSides[] = {22, 24, 44};

} // namespace welmo::tray_sets
