/*
 * Checks Health::compute, which subtracts a deduction from 100 for each problem in the metrics,
 * hung count, sensor facts, zombie report and long-CPU list. It lists the deductions largest
 * first, each with an English and a Russian reason. Each table case starts from a quiet machine,
 * changes one input and compares score and deductions. The later tests cover a pile-up down to
 * zero, a sensor report shape, and the JSON form.
 */
#include "core/common/Json.hpp"
#include "core/monitor/Health.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;
using D = Health::Deduction;

namespace {

// The defaults draw no deductions: a quiet machine, nothing hung, an hour of uptime with no
// battery figure, an empty zombie report and no long-busy processes.
struct Inputs {
    SystemMetrics metrics = quietMachine();
    int64_t hung = 0;
    // Uptime in seconds, then battery health percent.
    std::optional<Health::SensorFacts> sensors = Health::SensorFacts{3600, std::nullopt};
    std::optional<ZombieReport> zombies = ZombieReport{};
    std::vector<LongCPUProcess> longCPU;
};

Health compute(const Inputs& in) {
    return Health::compute(in.metrics, in.hung, in.sensors, in.zombies, in.longCPU);
}

// Only the number of entries matters to the score; pids start at 100.
std::vector<LongCPUProcess> busy(int n) {
    std::vector<LongCPUProcess> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        out[size_t(i)].pid = 100 + i;
    }
    return out;
}

} // namespace

TEST(Health, Deductions) {
    // Cases sit on both sides of each limit. Swap at exactly 50 outs a second draws nothing and
    // 50.1 does; the same holds for battery 80 against 79, 19 zombies against 20, and exactly 14
    // days of uptime.
    struct Case {
        const char* what;
        // Edits a fresh copy of the default inputs.
        std::function<void(Inputs&)> change;
        // Always 100 minus the listed points.
        int64_t score;
        // Reasons show whole numbers cut down: load 40.7 reads 40 and 22.7 GB reads 22 GB. The
        // Russian queue text takes the singular for 21 and another form for 4. Hung processes stop
        // at 15 points and long-busy ones at 10.
        std::vector<D> deductions;
    } cases[] = {
        {"quiet machine", [](Inputs&) {}, 100, {}},
        {"CPU 90%", [](Inputs& in) { in.metrics.cpu.usage = 0.9; }, 85, {{15, "CPU 90%", "процессор 90%"}}},
        {"CPU 0.605 rounds to no points", [](Inputs& in) { in.metrics.cpu.usage = 0.605; }, 100, {}},
        {"CPU fully busy",
         [](Inputs& in) { in.metrics.cpu.usage = 1.0; },
         80,
         {{20, "CPU 100%", "процессор 100%"}}},
        {"CPU 90% and memory pressure warning",
         [](Inputs& in) { in.metrics.cpu.usage = 0.9, in.metrics.memory.pressure = "warning"; },
         70,
         {{15, "CPU 90%", "процессор 90%"}, {15, "memory pressure warning", "не хватает памяти"}}},
        {"long queue",
         [](Inputs& in) { in.metrics.cpu.loadAverage1m = 40.7; },
         90,
         {{10, "load average 40", "очередь 40 процессов"}}},
        {"queue whose count takes the singular",
         [](Inputs& in) { in.metrics.cpu.logicalCores = 4, in.metrics.cpu.loadAverage1m = 21.3; },
         90,
         {{10, "load average 21", "очередь 21 процесс"}}},
        {"queue of a machine reporting no cores",
         [](Inputs& in) { in.metrics.cpu.logicalCores = 0, in.metrics.cpu.loadAverage1m = 4.5; },
         90,
         {{10, "load average 4", "очередь 4 процесса"}}},
        {"pressure critical hides the percentage",
         [](Inputs& in) {
             // Critical pressure costs 30 and takes the place of the 5 points that 95% used draws
             // alone in the next case.
             in.metrics.memory.pressure = "critical";
             in.metrics.memory.usedBytes = uint64_t(0.95 * 16 * GiB);
         },
         70,
         {{30, "memory pressure critical", "критическая нехватка памяти"}}},
        {"memory 95% used",
         [](Inputs& in) { in.metrics.memory.usedBytes = uint64_t(0.95 * 16 * GiB); },
         95,
         {{5, "memory 95% used", "память занята на 95%"}}},
        {"swap exactly 50", [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 50; }, 100, {}},
        {"swap 50.1",
         [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 50.1; },
         95,
         {{5, "swapping", "запись в своп"}}},
        {"swap 501",
         [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 501; },
         90,
         {{10, "swapping heavily", "активная запись в своп"}}},
        {"disk 4.2 GB",
         [](Inputs& in) { setFreeGB(in.metrics, 4.2); },
         70,
         {{30, "disk almost full", "диск почти заполнен"}}},
        {"disk 14 GB",
         [](Inputs& in) { setFreeGB(in.metrics, 14); },
         80,
         {{20, "disk low", "мало места на диске"}}},
        {"disk 22.7 GB",
         [](Inputs& in) { setFreeGB(in.metrics, 22.7); },
         90,
         {{10, "disk 22 GB free", "на диске 22 ГБ"}}},
        {"no startup volume", [](Inputs& in) { in.metrics.volumes.clear(); }, 100, {}},
        {"overheating",
         [](Inputs& in) { in.metrics.thermalState = "critical"; },
         75,
         {{25, "overheating", "перегрев"}}},
        {"hot",
         [](Inputs& in) { in.metrics.thermalState = "serious"; },
         85,
         {{15, "hot, throttled", "горячий, частота снижена"}}},
        {"warm", [](Inputs& in) { in.metrics.thermalState = "fair"; }, 95, {{5, "warm", "тёплый"}}},
        {"two hung",
         [](Inputs& in) { in.hung = 2; },
         90,
         {{10, "2 hung processes", "зависших процессов: 2"}}},
        {"five hung, capped",
         [](Inputs& in) { in.hung = 5; },
         85,
         {{15, "5 hung processes", "зависших процессов: 5"}}},
        {"one busy for minutes",
         [](Inputs& in) { in.longCPU = busy(1); },
         95,
         {{5, "processes busy for minutes: 1", "долго грузят процессор: 1"}}},
        {"three busy for minutes, capped",
         [](Inputs& in) { in.longCPU = busy(3); },
         90,
         {{10, "processes busy for minutes: 3", "долго грузят процессор: 3"}}},
        {"19 zombies",
         [](Inputs& in) {
             // 19 zombies draw nothing; 20 is the first count that costs 5 points.
             in.zombies = ZombieReport{19, {}};
         },
         100,
         {}},
        {"20 zombies",
         [](Inputs& in) {
             in.zombies = ZombieReport{20, {}};
         },
         95,
         {{5, "20 zombie processes", "процессов-зомби: 20"}}},
        {"no zombie report", [](Inputs& in) { in.zombies.reset(); }, 100, {}},
        {"battery health 80", [](Inputs& in) { in.sensors->batteryHealthPercent = 80; }, 100, {}},
        {"battery health 79",
         [](Inputs& in) { in.sensors->batteryHealthPercent = 79; },
         95,
         {{5, "battery health 79%", "батарея изношена: 79%"}}},
        {"up exactly 14 days", [](Inputs& in) { in.sensors->uptimeSeconds = 1209600; }, 100, {}},
        {"up 20 days",
         [](Inputs& in) { in.sensors->uptimeSeconds = 20 * 86400 + 500; },
         97,
         {{3, "up 20 days, a restart helps", "без перезагрузки 20 дн."}}},
        {"no sensor report", [](Inputs& in) { in.sensors.reset(); }, 100, {}},
    };
    // Each case starts from new defaults, so no change carries over.
    for (const auto& c : cases) {
        Inputs in;
        c.change(in);
        auto h = compute(in);
        EXPECT_EQ(h.score, c.score) << c.what;
        EXPECT_EQ(h.deductions, c.deductions) << c.what;
    }
}

TEST(Health, EverythingBadAtOnce) {
    Inputs in;
    in.metrics.cpu.usage = 1.0;
    in.metrics.cpu.loadAverage1m = 99;
    in.metrics.memory.pressure = "critical";
    in.metrics.memory.swapOutsPerSecond = 900;
    setFreeGB(in.metrics, 1);
    in.metrics.thermalState = "critical";
    in.hung = 9;
    in.longCPU = busy(4);
    in.zombies = ZombieReport{40, {}};
    // 30 days of uptime and battery health 50.
    in.sensors = Health::SensorFacts{30 * 86400, 50};
    auto h = compute(in);
    // The deductions add up to 163 points, but the score stops at 0.
    EXPECT_EQ(h.score, 0);
    // Expected: memory and disk 30 each, overheating 25, CPU 20, nine hung capped at 15, then
    // load, heavy swapping and four long-busy at 10 each, zombies and battery at 5, uptime 3.
    std::vector<int64_t> points;
    for (const auto& d : h.deductions) {
        points.push_back(d.points);
    }
    // Largest first; equal points keep the order of the checks (memory before disk, load before swap).
    EXPECT_EQ(points, (std::vector<int64_t>{30, 30, 25, 20, 15, 10, 10, 10, 5, 5, 3}));
    EXPECT_EQ(h.deductions[0].reason, "memory pressure critical");
    EXPECT_EQ(h.deductions[1].reason, "disk almost full");
    EXPECT_EQ(h.deductions[5].reason, "load average 99");
    EXPECT_EQ(h.deductions[6].reason, "swapping heavily");
}

namespace {
// The shape of the sensor report as the health score reads it.
struct Report {
    struct Battery {
        std::optional<int64_t> healthPercent;
    };
    double uptimeSeconds = 0;
    std::optional<Battery> battery;
};
} // namespace

TEST(Health, ReadsTheSensorReportItself) {
    auto m = quietMachine();
    // 20 days of uptime costs 3 and battery health 70 costs 5, so the score is 92.
    std::optional<Report> report = Report{20 * 86400, Report::Battery{70}};
    auto h = Health::compute(m, 0, report, ZombieReport{}, {});
    EXPECT_EQ(h.score, 92);
    ASSERT_EQ(h.deductions.size(), 2u);
    // The battery deduction comes first because 5 points exceed 3.
    EXPECT_EQ(h.deductions[0].reason, "battery health 70%");
    report->battery.reset();
    // Without a battery only the uptime's 3 points remain.
    EXPECT_EQ(Health::compute(m, 0, report, ZombieReport{}, {}).score, 97);
}

TEST(Health, JsonKeysAreRequired) {
    Health h{70, {{15, "CPU 90%", "процессор 90%"}}};
    auto text = welmo::json::encode(h);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"deductions":[{"points":15,"reason":"CPU 90%","reasonRu":"процессор 90%"}],"score":70})");
    // Decoding the encoded text gives back an equal Health.
    EXPECT_EQ(welmo::json::decode<Health>(*text), h);
    // Decoding fails without the deductions key, and fails when a deduction lacks reasonRu.
    EXPECT_FALSE(welmo::json::decode<Health>(R"({"score":70})"));
    EXPECT_FALSE(welmo::json::decode<Health>(R"({"deductions":[{"points":15,"reason":"x"}],"score":70})"));
}
