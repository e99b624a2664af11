/*
 * Tests the tray's metric setting and texts. A comma-separated list of raw names is parsed into
 * metrics, in kAllBarMetrics order and without duplicates, and toggling rewrites that list. Each
 * metric's raw name reads back to the same metric, and each metric has a title and an optional
 * symbol name. valueText formats a metric from a WelmoSnapshot. Each value case starts from
 * withSensors() and changes only the reading it is about, so a missing sensor report or reading is
 * tested apart from a bad number.
 */
#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace welmo;
using test_snapshots::GiB;

namespace {

using List = std::vector<BarMetric>;
// NaN and infinity check that a reading that is not a finite number shows a dash instead of a
// number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A quiet machine with an empty SensorReport: the sensors exist but hold no readings, so "no
// reading" and "no sensors" can be told apart.
WelmoSnapshot withSensors() {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.sensors = SensorReport{};
    return s;
}

} // namespace

// Names must match exactly: "CPU" and " cpu" are unknown and dropped, as is "fans". Empty items
// between commas are skipped, and a repeated name counts once. The result follows kAllBarMetrics
// order, not the text's order, so "health,cpu" gives cpu then health.
TEST(BarMetricList, ParsesInCanonicalOrderOnce) {
    struct Case {
        const char* text;
        List metrics;
    } cases[] = {
        {"", {}},
        {"cpu,,cpu", {BarMetric::cpu}},
        {"health,cpu", {BarMetric::cpu, BarMetric::health}},
        {"CPU", {}},
        {" cpu", {}},
        {"memory,cpu", {BarMetric::cpu, BarMetric::memory}},
        {",,,", {}},
        {"power,network,disk,temperature,memory,cpu,health",
         List(kAllBarMetrics.begin(), kAllBarMetrics.end())},
        {"cpu,fans,memory", {BarMetric::cpu, BarMetric::memory}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseBarMetrics(c.text), c.metrics) << '"' << c.text << '"';
    }
}

// The list is parsed and rewritten, and a metric that is absent is appended at the end rather than
// moved to its canonical place. "memory" toggled with cpu gives "memory,cpu". A metric that is
// present is removed, and removing the only one gives "".
TEST(BarMetricList, ToggleAppendsOrRemoves) {
    struct Case {
        const char* text;
        BarMetric metric;
        const char* result;
    } cases[] = {
        {"cpu", BarMetric::memory, "cpu,memory"},
        {"cpu", BarMetric::cpu, ""},
        {"memory", BarMetric::cpu, "memory,cpu"},
        {"", BarMetric::health, "health"},
        // The result is rewritten from the parsed list: duplicates and unknown names go.
        {"cpu,,bogus,cpu", BarMetric::health, "cpu,health"},
        {"health,memory", BarMetric::memory, "health"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toggleBarMetric(c.text, c.metric), c.result) << c.text << " / " << rawValue(c.metric);
    }
}

// Each metric reads back from its own raw value. A different case, a trailing space, the unknown
// "fans" and the partial "net" all read as no metric.
TEST(BarMetricList, RawValuesMatchExactly) {
    for (BarMetric m : kAllBarMetrics) {
        EXPECT_EQ(barMetricFromRaw(rawValue(m)), m);
    }
    for (const char* other : {"", "Cpu", "cpu ", "fans", "net"}) {
        EXPECT_FALSE(barMetricFromRaw(other)) << other;
    }
}

// The cpu metric alone has no symbol name, so symbolName returns nullopt for it. The four load
// levels have titles of their own.
TEST(BarMetricTexts, TitlesAndSymbols) {
    struct Case {
        BarMetric metric;
        const char* title;
        std::optional<std::string> symbol;
    } cases[] = {
        {BarMetric::cpu, "Процессор", std::nullopt},
        {BarMetric::memory, "Память", "memorychip"},
        {BarMetric::temperature, "Температура", "thermometer.medium"},
        {BarMetric::disk, "Диск", "internaldrive"},
        {BarMetric::network, "Сеть", "arrow.up.arrow.down"},
        {BarMetric::power, "Потребление", "bolt"},
        {BarMetric::health, "Здоровье", "heart"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title(c.metric), c.title);
        EXPECT_EQ(symbolName(c.metric), c.symbol);
    }
    EXPECT_EQ(title(LoadLevel::ok), "Нагрузка в норме");
    EXPECT_EQ(title(LoadLevel::busy), "Компьютер занят");
    EXPECT_EQ(title(LoadLevel::overloaded), "Компьютер перегружен");
    EXPECT_EQ(title(LoadLevel::critical), "Критическая нагрузка");
}

// The cases fix the rounding. Usage 0.125 rounds half up to "13%" while 0.124 gives "12%".
// Temperature is truncated, 47.9 giving "47°", and a negative reading shows as "0°". NaN, infinity
// and a usage of 1e300 show a dash with the unit. A missing reading, sensor report, volume,
// wattage or health gives nullopt, not a text. Network rates show in MiB per second with one
// decimal, so 1048576 and 524288 bytes per second give "↓1,0 ↑0,5". Watts round half up as well,
// 42.5 giving "43 Вт".
TEST(BarMetricTexts, ValuesOfASnapshot) {
    struct Case {
        const char* what;
        BarMetric metric;
        std::function<void(WelmoSnapshot&)> set;
        std::optional<std::string> text;
    } cases[] = {
        {"half up", BarMetric::cpu, [](auto& s) { s.metrics.cpu.usage = 0.125; }, "13%"},
        {"below half", BarMetric::cpu, [](auto& s) { s.metrics.cpu.usage = 0.124; }, "12%"},
        {"cpu NaN", BarMetric::cpu, [](auto& s) { s.metrics.cpu.usage = kNaN; }, "—%"},
        {"cpu huge", BarMetric::cpu, [](auto& s) { s.metrics.cpu.usage = 1e300; }, "—%"},
        {"truncated", BarMetric::temperature, [](auto& s) { s.sensors->cpuCelsius = 47.9; }, "47°"},
        {"below zero", BarMetric::temperature, [](auto& s) { s.sensors->cpuCelsius = -0.5; }, "0°"},
        {"sensor inf", BarMetric::temperature, [](auto& s) { s.sensors->cpuCelsius = kInf; }, "—°"},
        {"no reading", BarMetric::temperature, [](auto& s) { s.sensors->cpuCelsius.reset(); }, std::nullopt},
        {"no sensors", BarMetric::temperature, [](auto& s) { s.sensors.reset(); }, std::nullopt},
        {"memory", BarMetric::memory, [](auto& s) { s.metrics.memory.usedBytes = 7 * GiB / 2; }, "3,5 ГБ"},
        {"free space", BarMetric::disk,
         [](auto& s) {
             // The expected "13 ГБ" comes from the fourth value, 12.6 GiB, rounded to the nearest
             // whole number.
             s.metrics.volumes = {{"/", "root", 500 * GiB, int64_t(12.6 * double(GiB))}};
         },
         "13 ГБ"},
        {"startup volume", BarMetric::disk,
         [](auto& s) {
             // "/" is listed second yet its 5 GiB is the one shown, so the disk value reads the
             // root volume, not the first one in the list.
             s.metrics.volumes = {{"/Volumes/B", "B", 9 * GiB, 1 * GiB}, {"/", "root", 9 * GiB, 5 * GiB}};
         },
         "5 ГБ"},
        {"no volume", BarMetric::disk, [](auto& s) { s.metrics.volumes.clear(); }, std::nullopt},
        {"rates", BarMetric::network,
         [](auto& s) {
             s.sensors->networkInBytesPerSec = 1048576;
             s.sensors->networkOutBytesPerSec = 524288;
         },
         "↓1,0 ↑0,5"},
        {"no network sensors", BarMetric::network, [](auto& s) { s.sensors.reset(); }, std::nullopt},
        {"watts", BarMetric::power, [](auto& s) { s.sensors->systemWatts = 42.4; }, "42 Вт"},
        {"watts half", BarMetric::power, [](auto& s) { s.sensors->systemWatts = 42.5; }, "43 Вт"},
        {"watts NaN", BarMetric::power, [](auto& s) { s.sensors->systemWatts = kNaN; }, "— Вт"},
        {"no watts", BarMetric::power, [](auto&) {}, std::nullopt},
        {"health", BarMetric::health,
         [](auto& s) {
             // Health 87 shows as the bare number, with no unit.
             s.health = Health{87, {}};
         },
         "87"},
        {"no health", BarMetric::health, [](auto&) {}, std::nullopt},
    };
    // A fresh snapshot for every case, so no change carries over from one case to the next.
    for (const auto& c : cases) {
        WelmoSnapshot s = withSensors();
        c.set(s);
        EXPECT_EQ(valueText(s, c.metric), c.text) << c.what;
    }
}
