// The dials' readings, zones and alarms from one snapshot, and the geometry of one gauge.

#include "Tovik_Welmo/panel/model/LoadDialsModel.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Bytes in one binary gigabyte (2^30) and megabyte (2^20), so the expected "ГБ" and "МБ/с" figures
// match the byte counts built here.
constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;

// A snapshot with no sensor report, so loadDials makes no network dial from it; the thermal state
// stays "nominal" unless a test overwrites it.
WelmoSnapshot base() {
    WelmoSnapshot s;
    s.metrics.cpu.usage = 0.37;
    s.metrics.cpu.freeCores = 5.04;
    s.metrics.cpu.logicalCores = 8;
    // 3.5 of 16 GiB, so the memory dial reads 3.5 / 16 = 0.21875.
    s.metrics.memory.usedBytes = uint64_t(3.5 * kGiB);
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.pressure = "normal";
    // 120.4 GiB free of 500 GiB: the disk dial shows the used share, 1 − 120.4 / 500 ≈ 0.7592, but
    // its text names the free amount.
    s.metrics.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(120.4 * kGiB)}};
    s.metrics.thermalState = "nominal";
    return s;
}

// Adds a sensor report with 1.5 MiB/s in and 0.3 MiB/s out; `celsius` may be empty to test a
// missing reading.
WelmoSnapshot withSensors(std::optional<double> celsius, std::string thermal = "nominal") {
    auto s = base();
    s.metrics.thermalState = std::move(thermal);
    SensorReport r;
    r.cpuCelsius = celsius;
    r.networkInBytesPerSec = 1.5 * kMiB;
    r.networkOutBytesPerSec = 0.3 * kMiB;
    s.sensors = r;
    return s;
}

// Only the primary connection's link speed scales the network dial; the name merely tells the two
// apart.
NetworkConnection link(std::optional<double> bits, bool primary) {
    NetworkConnection c;
    c.name = primary ? "Wi-Fi" : "Ethernet";
    c.primary = primary;
    c.linkBitsPerSec = bits;
    return c;
}

// One string per dial row, titles joined by " | ", so a test can compare the whole layout at once.
std::vector<std::string> titles(const LoadDialsModel& m) {
    std::vector<std::string> out;
    for (const auto& row : m.rows()) {
        std::string line;
        for (const auto& d : row) {
            line += (line.empty() ? "" : " | ") + d.title;
        }
        out.push_back(line);
    }
    return out;
}

} // namespace

// With every source present the five dials stand two to a row, the network dial alone in the
// third.
TEST(LoadDials, ReadingsOfAFullSnapshot) {
    auto s = withSensors(47.9);
    s.sensors->connections = {link(1e9, false), link(866.7e6, true)};
    auto m = loadDials(s);
    EXPECT_EQ(titles(m), (std::vector<std::string>{"Процессор | Память", "Диск | Температура", "Сеть"}));

    // 5.04 free cores shows as "5,0": one decimal with a comma.
    EXPECT_EQ(m.processor, (Dial{"Процессор", 0.37, "37%", "свободно 5,0 из 8 ядер", 0.75, 0.9, false}));
    EXPECT_EQ(m.memory,
              (Dial{"Память", 3.5 / 16, "3,5 ГБ", "из 16,0 ГБ · давление: норма", 0.85, 0.95, false}));
    ASSERT_TRUE(m.disk);
    EXPECT_EQ(m.disk->title, "Диск");
    EXPECT_NEAR(m.disk->value, 1 - 120.4 / 500, 1e-9);
    EXPECT_EQ(m.disk->text, "120,4 ГБ");
    EXPECT_EQ(m.disk->detail, "свободно из 500,0 ГБ");
    // The Celsius scale runs from 30 °C to 110 °C over 80 degrees: 47.9 gives 0.22375, warn 0.69
    // is 85.2 °C and danger 0.875 is 100 °C. The text drops the fraction rather than rounding.
    EXPECT_EQ(m.temperature, (Dial{"Температура", (47.9 - 30) / 80, "47 °C", "норма", 0.69, 0.875, false}));
    ASSERT_TRUE(m.network);
    // The primary connection's link: 866.7 Mbit/s is 108.3375 MB/s of capacity.
    EXPECT_EQ(m.network->title, "Сеть");
    // 1.5 MiB/s is 1572864 B/s over a capacity of 108337500 B/s, about 0.0145; the detail rounds
    // 866.7 Mbit/s to 867.
    EXPECT_DOUBLE_EQ(m.network->value, 1.5 * kMiB / (866.7e6 * 0.125));
    EXPECT_EQ(m.network->text, "↓ 1,5 МБ/с");
    EXPECT_EQ(m.network->detail, "↑ 0,3 МБ/с · 867 Мбит/с");
    EXPECT_FALSE(m.network->alarm);
}

// 52.9 °C is (52.9 − 30) / 80 = 0.28625 either way, yet "fair" raises the alarm; 20 °C and 120 °C
// fall outside the scale, and dialAngle clamps them to 180 and 360.
TEST(LoadDials, TemperatureWithAReading) {
    struct Case {
        double celsius;
        const char* thermal;
        double value;
        const char* text;
        double angle;
        bool alarm;
    } cases[] = {
        {52.9, "nominal", 0.28625, "52 °C", 180 + 180 * 0.28625, false},
        {52.9, "fair", 0.28625, "52 °C", 180 + 180 * 0.28625, true},
        {20, "nominal", -0.125, "20 °C", 180, false},
        {120, "serious", 1.125, "120 °C", 360, true},
    };
    for (const auto& c : cases) {
        // Dereferenced directly: with a Celsius reading the temperature dial is always present.
        auto d = *loadDials(withSensors(c.celsius, c.thermal)).temperature;
        EXPECT_NEAR(d.value, c.value, 1e-12) << c.celsius;
        EXPECT_EQ(d.text, c.text) << c.celsius;
        EXPECT_EQ(d.alarm, c.alarm) << c.celsius << " " << c.thermal;
        EXPECT_DOUBLE_EQ(dialAngle(d.value), c.angle) << c.celsius;
        EXPECT_EQ(d.warn, 0.69);
        EXPECT_EQ(d.danger, 0.875);
    }
}

TEST(LoadDials, TemperatureWithoutAReadingShowsTheThermalState) {
    struct Case {
        const char* thermal;
        double value;
        const char* text;
        bool alarm;
    } cases[] = {
        {"nominal", 0.25, "норма", false},
        {"fair", 0.55, "тёплый", true},
        {"serious", 0.8, "горячий, частота снижена", true},
        {"critical", 0.95, "перегрев, частота снижена", true},
        {"Nominal", 0.25, "Nominal", true},
    };
    // No sensor report at all and a report without a reading must read the same.
    for (bool sensors : {false, true}) {
        for (const auto& c : cases) {
            auto s = sensors ? withSensors(std::nullopt, c.thermal) : base();
            // base() ignores the case's state, so it is set here for both branches.
            s.metrics.thermalState = c.thermal;
            auto d = loadDials(s).temperature;
            EXPECT_EQ(d, (Dial{"Температура", c.value, c.text, "", 0.75, 0.9, c.alarm})) << c.thermal;
        }
    }
    // "serious" rests inside the orange zone, which starts at 0.75.
    EXPECT_GT(thermalLevel("serious"), 0.75);
}

// Here only "unknown" removes the dial; the network row remains whenever a sensor report exists.
TEST(LoadDials, AMachineWithoutAThermalSourceSaysNothingOfIt) {
    // No reading: no dial at all, as the load page shows no line.
    for (bool sensors : {false, true}) {
        auto s = sensors ? withSensors(std::nullopt, "unknown") : base();
        s.metrics.thermalState = "unknown";
        auto m = loadDials(s);
        EXPECT_FALSE(m.temperature) << sensors;
        std::vector<std::string> rows{"Процессор | Память", "Диск"};
        if (sensors) {
            rows.push_back("Сеть");
        }
        EXPECT_EQ(titles(m), rows) << sensors;
    }
    // A reading without a thermal state: the figure alone, never in the alarm colour.
    auto d = *loadDials(withSensors(52.9, "unknown")).temperature;
    EXPECT_EQ(d.text, "52 °C");
    EXPECT_EQ(d.detail, "");
    EXPECT_FALSE(d.alarm);
}

// 0.125 is 12.5% and rounds up to 13%; values over 1 are not capped, and NaN prints a dash.
TEST(LoadDials, ProcessorPercentRoundsHalvesAway) {
    struct Case {
        double usage;
        const char* text;
    } cases[] = {{0.125, "13%"}, {0.124, "12%"}, {0, "0%"}, {1.2, "120%"}, {std::nan(""), "—%"}};
    for (const auto& c : cases) {
        auto s = base();
        s.metrics.cpu.usage = c.usage;
        EXPECT_EQ(loadDials(s).processor.text, c.text) << c.usage;
    }
}

// Each pressure other than "normal" sets the alarm and names its own word in the detail.
TEST(LoadDials, MemoryAlarmFollowsThePressure) {
    for (auto [pressure, alarm, word] :
         {std::tuple{"normal", false, "норма"}, std::tuple{"warning", true, "нехватка"},
          std::tuple{"critical", true, "критично"}}) {
        auto s = base();
        s.metrics.memory.pressure = pressure;
        auto d = loadDials(s).memory;
        EXPECT_EQ(d.alarm, alarm) << pressure;
        EXPECT_EQ(d.detail, std::string("из 16,0 ГБ · давление: ") + word) << pressure;
    }
}

// A total of zero is taken as 1: memory reads 3 / 1 = 3 and disk reads 1 − 2 / 1 = −1, which
// dialAngle pins to 360 and 180.
TEST(LoadDials, TotalsOfZeroDivideByOne) {
    auto s = base();
    s.metrics.memory.totalBytes = 0;
    s.metrics.memory.usedBytes = 3;
    s.metrics.volumes = {{"/", "root", 0, 2}};
    auto m = loadDials(s);
    EXPECT_EQ(m.memory.value, 3);
    ASSERT_TRUE(m.disk);
    EXPECT_EQ(m.disk->value, -1);
    EXPECT_EQ(dialAngle(m.memory.value), 360);
    EXPECT_EQ(dialAngle(m.disk->value), 180);
}

// Without volumes the disk dial goes and the temperature takes its row alone; base() has no
// sensors, so no network row.
TEST(LoadDials, MissingDataRemovesOrReplacesDials) {
    auto none = base();
    none.metrics.volumes.clear();
    EXPECT_EQ(titles(loadDials(none)), (std::vector<std::string>{"Процессор | Память", "Температура"}));

    // Without a primary connection or its link speed the network reads 0 and names no speed.
    struct Case {
        const char* name;
        std::optional<std::vector<NetworkConnection>> connections;
        double in;
        double value; // NaN: not a number
        std::string detail;
    } cases[] = {
        {"no connections", std::nullopt, kMiB, 0, "↑ 0,3 МБ/с"},
        {"no link speed", std::vector{link(std::nullopt, true)}, kMiB, 0, "↑ 0,3 МБ/с"},
        {"link speed 0 with traffic", std::vector{link(0, true)}, kMiB, INFINITY, "↑ 0,3 МБ/с · 0 Мбит/с"},
        {"link speed 0 without traffic", std::vector{link(0, true)}, 0, NAN, "↑ 0,3 МБ/с · 0 Мбит/с"},
    };
    // Each case starts from a 50 °C sensor report and replaces only the connections and the
    // incoming rate.
    for (const auto& c : cases) {
        auto s = withSensors(50);
        s.sensors->connections = c.connections;
        s.sensors->networkInBytesPerSec = c.in;
        auto d = loadDials(s).network;
        ASSERT_TRUE(d) << c.name;
        // NaN never equals itself, so the value is checked with isnan.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(d->value)) << c.name;
        } else {
            EXPECT_EQ(d->value, c.value) << c.name;
        }
        EXPECT_EQ(d->detail, c.detail) << c.name;
        // Infinity rests at the right end, NaN at the left.
        EXPECT_EQ(dialAngle(d->value), std::isinf(c.value) ? 360 : 180) << c.name;
    }
}

// The green zone ends at warn (180 + 0.75 × 180 = 315), orange at danger (180 + 0.9 × 180 = 342),
// and red runs to the right end.
TEST(DialGauge, GeometryOfTheStandardArea) {
    Dial dial{"Процессор", 0.5, "50%", "", 0.75, 0.9, false};
    auto g = dialGauge(dial);
    EXPECT_EQ(g.centre, (GaugePoint{64, 64}));
    EXPECT_EQ(g.radius, 59);
    EXPECT_EQ(g.zones[0], (GaugeZone{Tint::green, 0.55, 180, 315}));
    EXPECT_EQ(g.zones[1], (GaugeZone{Tint::orange, 0.75, 315, 342}));
    EXPECT_EQ(g.zones[2], (GaugeZone{Tint::red, 0.8, 342, 360}));

    // Tick and needle points come from trigonometry, so they are compared within a tolerance.
    auto near = [](GaugePoint a, GaugePoint b) {
        return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
    };
    // The long ticks at 0, 0.5 and 1 run from r − 13 to r − 5, the others from r − 9.
    EXPECT_TRUE(near(g.ticks[0].from, {64 - 46, 64}));
    EXPECT_TRUE(near(g.ticks[0].to, {64 - 54, 64}));
    // Tick 5 sits at 270 degrees; y grows downwards, so it points up.
    EXPECT_TRUE(near(g.ticks[5].from, {64, 64 - 46}));
    EXPECT_TRUE(near(g.ticks[5].to, {64, 64 - 54}));
    EXPECT_TRUE(near(g.ticks[10].from, {64 + 46, 64}));
    // Tick 1 at 198 degrees is a short one, starting at 59 − 9 = 50.
    double a1 = (180 + 18) * M_PI / 180;
    EXPECT_TRUE(near(g.ticks[1].from, {64 + 50 * std::cos(a1), 64 + 50 * std::sin(a1)}));
    // The needle points straight up at half scale and stops 4 points short of the ring.
    EXPECT_TRUE(near(g.needle.from, {64, 64}));
    // 55 is the radius 59 less 4.
    EXPECT_TRUE(near(g.needle.to, {64, 64 - 55}));
}

// Below 0, NaN, and 0 itself put the tip at the left end; 1 and anything above, infinity too, put
// it at the right.
TEST(DialGauge, TheNeedleIsClampedToTheScale) {
    struct Case {
        double value;
        GaugePoint tip;
    } cases[] = {
        {-0.2, {64 - 55, 64}}, {std::nan(""), {64 - 55, 64}}, {0, {64 - 55, 64}},
        {1, {64 + 55, 64}},    {1.3, {64 + 55, 64}},          {INFINITY, {64 + 55, 64}},
    };
    for (const auto& c : cases) {
        auto g = dialGauge(Dial{"", c.value, "", "", 0.75, 0.9, false});
        EXPECT_NEAR(g.needle.to.x, c.tip.x, 1e-9) << c.value;
        EXPECT_NEAR(g.needle.to.y, c.tip.y, 1e-9) << c.value;
    }
    // Thresholds are clamped the same way: a zone may shrink to nothing but never runs backwards.
    auto g = dialGauge(Dial{"", 0.5, "", "", 1.4, -0.1, false});
    EXPECT_EQ(g.zones[0].toDegrees, 360);
    EXPECT_EQ(g.zones[2].fromDegrees, 180);
}

TEST(DialGauge, OtherAreasFollowTheSameRule) {
    // A wider area keeps the radius at 59 and centres horizontally at 100; at width 80 the
    // half-width 40 brings the radius down to 35.
    auto g = dialGauge(Dial{}, 200, 70);
    EXPECT_EQ(g.centre, (GaugePoint{100, 64}));
    EXPECT_EQ(g.radius, 59);
    g = dialGauge(Dial{}, 80, 70);
    EXPECT_EQ(g.centre, (GaugePoint{40, 64}));
    EXPECT_EQ(g.radius, 35);
}
