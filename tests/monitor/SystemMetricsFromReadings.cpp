/*
 * Tests SystemMetrics::make, which builds metrics from two SystemReadings and a FakeSystemInfo,
 * along with its volume list and JSON form. CPU usage and swap-out rate come from the growth
 * between the two readings, divided by their time gap. Memory, pressure, thermal state, cores,
 * load and low power mode come from the info at the time of the call. The volume tests call
 * mountedVolumes and startupVolume directly, and the JSON test checks key counts and that every
 * key is required. kNow fixes the timestamp so results can be compared exactly.
 */
#include "core/common/Json.hpp"
#include "core/monitor/SystemMetrics.hpp"
#include "platform/fake/FakeSystemInfo.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using platform::fake::FakeSystemInfo;

namespace {

const welmo::Date kNow = *welmo::parseISO8601("2026-12-12T13:05:00Z");

// The fields run time in seconds, busy ticks, total ticks, then the swap-out count.
SystemReading readingAt(double time, uint64_t busy, uint64_t total, uint64_t swapOuts = 0) {
    return SystemReading{time, busy, total, swapOuts};
}

// Page counts are at 16384 bytes each, so every byte figure below is a page count times 16384.
platform::VMStatistics pages(uint64_t internal, uint64_t purgeable, uint64_t wired, uint64_t compressor,
                             uint64_t external) {
    platform::VMStatistics vm;
    vm.pageSize = 16384;
    vm.internal = internal;
    vm.purgeable = purgeable;
    vm.wired = wired;
    vm.compressor = compressor;
    vm.external = external;
    return vm;
}

} // namespace

TEST(SystemMetricsFromReadings, IdenticalReadingsGiveNoUseAndTheSmallestInterval) {
    FakeSystemInfo info;
    auto r = readingAt(100, 500, 1000, 7);
    auto m = SystemMetrics::make(r, r, info, kNow);
    EXPECT_EQ(m.cpu.usage, 0.0);
    // Zero use with 8 free cores shows that the fake reports 8 processors by default.
    EXPECT_EQ(m.cpu.freeCores, 8.0);
    // Two readings at the same time give an interval floored at 0.001 s, not a division by zero.
    EXPECT_EQ(m.sampleSeconds, 0.001);
    EXPECT_EQ(m.memory.swapOutsPerSecond, 0.0);
    EXPECT_EQ(m.timestamp, kNow);
}

TEST(SystemMetricsFromReadings, UsageIsTheBusyShareOfTicksCappedAtOne) {
    FakeSystemInfo info;
    info.processors = 4;
    auto a = SystemMetrics::make(readingAt(0, 100, 1000), readingAt(3, 400, 2000), info, kNow);
    // Busy grew by 300 of 1000 total ticks, so usage is 0.3 and 0.7 × 4 = 2.8 cores are free.
    EXPECT_DOUBLE_EQ(a.cpu.usage, 0.3);
    EXPECT_DOUBLE_EQ(a.cpu.freeCores, 0.7 * 4);
    EXPECT_DOUBLE_EQ(a.sampleSeconds, 3.0);
    // Busy grew more than total: never above one.
    auto b = SystemMetrics::make(readingAt(0, 100, 1000), readingAt(3, 900, 1100), info, kNow);
    // Busy grew by 800 while total grew by only 100, a ratio of 8, capped at 1.
    EXPECT_EQ(b.cpu.usage, 1.0);
    EXPECT_EQ(b.cpu.freeCores, 0.0);
}

// A failed reading (all zeros) after a good one must not look like a machine at full load with
// billions of swap-outs per second; nor must the good reading that follows it.
TEST(SystemMetricsFromReadings, CountersThatWentBackCountAsNoGrowth) {
    FakeSystemInfo info;
    auto good = readingAt(100, 5000, 10000, 300);
    auto failed = readingAt(103, 0, 0, 0);
    auto m = SystemMetrics::make(good, failed, info, kNow);
    // Every counter fell, so growth counts as zero instead of an unsigned wrap-around.
    EXPECT_EQ(m.cpu.usage, 0.0);
    EXPECT_EQ(m.memory.swapOutsPerSecond, 0.0);

    // Only busy went back (total grew): no busy growth, so no use.
    auto n = SystemMetrics::make(readingAt(0, 5000, 10000), readingAt(3, 4000, 11000), info, kNow);
    // Busy fell while total rose, so busy growth is zero and usage is zero.
    EXPECT_EQ(n.cpu.usage, 0.0);

    auto swapping = SystemMetrics::make(readingAt(0, 0, 0, 100), readingAt(2, 0, 0, 700), info, kNow);
    // 600 swap-outs over 2 s gives 300 per second.
    EXPECT_DOUBLE_EQ(swapping.memory.swapOutsPerSecond, 300.0);
}

// A rate needs a good count on both sides: a reading whose statistics failed gives none, and the
// good count after it is a total since boot, not growth over the interval.
TEST(SystemMetricsFromReadings, SwapOutRateNeedsAGoodCountOnEachSide) {
    struct Case {
        const char* what;
        std::optional<uint64_t> before; // absent: the statistics could not be read
        std::optional<uint64_t> after;
        double rate; // over 2 s
    } cases[] = {
        {"two good counts", 100, 700, 300.0},
        {"a machine that never swapped starts swapping", 0, 50, 25.0},
        {"the reading before failed", std::nullopt, 5'000'000, 0.0},
        {"the reading after failed", 300, std::nullopt, 0.0},
        {"both failed", std::nullopt, std::nullopt, 0.0},
        {"the counter went back", 700, 100, 0.0},
    };
    for (const auto& c : cases) {
        // Builds each reading through SystemReading::now, with uptime as its time and VM
        // statistics only when a count is given, so a missing count stands for failed statistics.
        auto readingOf = [](double time, std::optional<uint64_t> swapOuts) {
            FakeSystemInfo info;
            info.uptime = time;
            if (swapOuts) {
                info.vm = platform::VMStatistics{};
                info.vm->swapOuts = *swapOuts;
            }
            return SystemReading::now(info);
        };
        FakeSystemInfo info;
        auto m = SystemMetrics::make(readingOf(100, c.before), readingOf(102, c.after), info, kNow);
        // Two good counts 100 and 700 give 600 / 2 = 300, and 0 to 50 gives 25; every other case
        // gives 0.
        EXPECT_DOUBLE_EQ(m.memory.swapOutsPerSecond, c.rate) << c.what;
    }
}

TEST(SystemMetricsFromReadings, MemoryFiguresComeFromPageCounts) {
    FakeSystemInfo info;
    info.memory = 16ull << 30;
    info.vm = pages(1000, 100, 200, 50, 300);
    info.swap = platform::SwapUsage{4ull << 30, 1ull << 30};
    auto m = SystemMetrics::make(readingAt(0, 0, 0), readingAt(1, 0, 0), info, kNow);
    // App memory is internal minus purgeable: 1000 − 100 = 900 pages.
    EXPECT_EQ(m.memory.appBytes, 900u * 16384);
    EXPECT_EQ(m.memory.wiredBytes, 200u * 16384);
    EXPECT_EQ(m.memory.compressedBytes, 50u * 16384);
    // Cached is purgeable plus external: 100 + 300 = 400 pages.
    EXPECT_EQ(m.memory.cachedBytes, 400u * 16384);
    // Used is app plus wired plus compressed: 900 + 200 + 50 = 1150 pages.
    EXPECT_EQ(m.memory.usedBytes, 1150u * 16384);
    EXPECT_EQ(m.memory.availableBytes, (16ull << 30) - 1150u * 16384);
    EXPECT_EQ(m.memory.swapTotalBytes, 4ull << 30);
    EXPECT_EQ(m.memory.swapUsedBytes, 1ull << 30);
}

TEST(SystemMetricsFromReadings, MemoryEdgesAndMissingSources) {
    FakeSystemInfo info;
    info.memory = 1000 * 16384;
    // Purgeable above internal: no app memory rather than a wrapped-around figure.
    info.vm = pages(100, 150, 0, 0, 0);
    // Purgeable 150 exceeds internal 100, so app memory is held at 0, and cached is 150 + 0 pages.
    auto purge = SystemMetrics::make({}, {}, info, kNow);
    EXPECT_EQ(purge.memory.appBytes, 0u);
    EXPECT_EQ(purge.memory.cachedBytes, 150u * 16384);

    // More in use than the machine has: capped.
    info.vm = pages(900, 0, 200, 100, 0);
    // 900 + 200 + 100 = 1200 used pages exceed the machine's 1000, so used is capped at the total.
    auto full = SystemMetrics::make({}, {}, info, kNow);
    EXPECT_EQ(full.memory.usedBytes, full.memory.totalBytes);
    EXPECT_EQ(full.memory.availableBytes, 0u);

    // No page counts, no swap figures: zeros, and everything is available.
    info.vm.reset();
    // Without page counts or swap figures, the memory use and swap figures are zero and all memory
    // counts as available.
    auto none = SystemMetrics::make({}, {}, info, kNow);
    EXPECT_EQ(none.memory.usedBytes, 0u);
    EXPECT_EQ(none.memory.availableBytes, none.memory.totalBytes);
    EXPECT_EQ(none.memory.swapTotalBytes, 0u);
}

TEST(SystemMetricsFromReadings, PressureLevelsAndThermalStates) {
    struct Case {
        std::optional<int64_t> level;
        const char* pressure;
    };
    // Level 1 reads normal, 2 warning and 4 critical. Level 3 and a missing value both fall back
    // to normal.
    for (const Case& c : {Case{1, "normal"}, Case{2, "warning"}, Case{4, "critical"}, Case{3, "normal"},
                          Case{std::nullopt, "normal"}}) {
        FakeSystemInfo info;
        if (c.level) {
            info.sysctl["kern.memorystatus_vm_pressure_level"] = *c.level;
        }
        EXPECT_EQ(SystemMetrics::make({}, {}, info, kNow).memory.pressure, c.pressure)
            << c.level.value_or(-1);
    }
    using T = platform::ThermalState;
    // Each thermal state maps to its lowercase name, and unknown is written as "unknown".
    std::pair<T, const char*> states[] = {{T::nominal, "nominal"},
                                          {T::fair, "fair"},
                                          {T::serious, "serious"},
                                          {T::critical, "critical"},
                                          {T::unknown, "unknown"}};
    for (auto [state, text] : states) {
        FakeSystemInfo info;
        info.thermal = state;
        EXPECT_EQ(SystemMetrics::make({}, {}, info, kNow).thermalState, text);
    }
}

TEST(SystemMetricsFromReadings, CoresLoadAndLowPower) {
    FakeSystemInfo uniform;
    uniform.processors = 6;
    auto u = SystemMetrics::make({}, {}, uniform, kNow);
    // Without per-level core counts, every processor counts as a performance core.
    EXPECT_EQ(u.cpu.performanceCores, 6);
    EXPECT_EQ(u.cpu.efficiencyCores, 0);
    EXPECT_EQ(u.cpu.loadAverage1m, 0.0);
    EXPECT_FALSE(u.lowPowerMode);

    FakeSystemInfo hybrid;
    hybrid.processors = 12;
    hybrid.sysctl["hw.perflevel0.physicalcpu"] = 8;
    hybrid.sysctl["hw.perflevel1.physicalcpu"] = 4;
    hybrid.loads = {2.5};
    hybrid.lowPower = true;
    auto h = SystemMetrics::make({}, {}, hybrid, kNow);
    EXPECT_EQ(h.cpu.performanceCores, 8);
    EXPECT_EQ(h.cpu.efficiencyCores, 4);
    // Only the 1-minute load was given, so the 5-minute figure stays zero.
    EXPECT_EQ(h.cpu.loadAverage1m, 2.5);
    EXPECT_EQ(h.cpu.loadAverage5m, 0.0); // not given: stays zero
    EXPECT_TRUE(h.lowPowerMode);
}

TEST(SystemMetricsVolumes, KeepsLocalWritableVolumesWithCapacity) {
    FakeSystemInfo info;
    // Of these paths, only "/" and "/Volumes/Plain/" survive the filters below.
    info.volumePaths = std::vector<std::string>{"/",
                                                "/Volumes/Net",
                                                "/Volumes/RO",
                                                "/Volumes/Empty",
                                                "/Volumes/Gone",
                                                "/Volumes/Plain/",
                                                "/Volumes/Quiet"};
    // The fields run name, capacity, free, local and read-only. Net is not local, RO is read-only,
    // Empty has no capacity, Gone has no entry and Quiet has no capacity figure, so all of those
    // are dropped. Plain lacks both flags and is still kept.
    info.volumes["/"] = {"Macintosh HD", 500, 100, true, false};
    info.volumes["/Volumes/Net"] = {"Net", 500, 100, false, false};
    info.volumes["/Volumes/RO"] = {"RO", 500, 100, true, true};
    info.volumes["/Volumes/Empty"] = {"Empty", 0, 0, true, false};
    info.volumes["/Volumes/Plain/"] = {std::nullopt, 300, std::nullopt, std::nullopt, std::nullopt};
    info.volumes["/Volumes/Quiet"] = {"Quiet", std::nullopt, 5, true, false};
    auto vols = SystemMetrics::mountedVolumes(info);
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0], (SystemMetrics::Volume{"/", "Macintosh HD", 500, 100}));
    // No name: the last component of the path; no free figure: 0.
    EXPECT_EQ(vols[1], (SystemMetrics::Volume{"/Volumes/Plain/", "Plain", 300, 0}));
}

TEST(SystemMetricsVolumes, NoListFallsBackToTheRootAlone) {
    FakeSystemInfo info;
    info.volumePaths.reset();
    info.volumes["/"] = {std::nullopt, 500, 100, true, false};
    auto vols = SystemMetrics::mountedVolumes(info);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].path, "/");
    // A volume without a name is named by its path's last component, which for the root is "/"
    // itself.
    EXPECT_EQ(vols[0].name, "/");

    info.volumePaths = std::vector<std::string>{};
    // An empty list yields no volumes; only an absent list falls back to the root.
    EXPECT_TRUE(SystemMetrics::mountedVolumes(info).empty());
}

TEST(SystemMetricsVolumes, StartupVolumeIsTheRootElseTheFirst) {
    SystemMetrics m;
    EXPECT_FALSE(m.startupVolume());
    m.volumes = {{"/Volumes/Data", "Data", 10, 1}};
    EXPECT_EQ(m.startupVolume()->path, "/Volumes/Data");
    m.volumes.push_back({"/", "Macintosh HD", 20, 2});
    // Once present, the root is chosen even though it comes after another volume.
    EXPECT_EQ(m.startupVolume()->path, "/");
}

TEST(SystemMetricsJson, WritesEveryKeyAndRequiresEveryKey) {
    FakeSystemInfo info;
    info.volumePaths = std::vector<std::string>{"/"};
    info.volumes["/"] = {"Root", 500, 100, true, false};
    auto m = SystemMetrics::make(readingAt(0, 0, 100), readingAt(2, 50, 200), info, kNow);
    auto text = welmo::json::encode(m);
    ASSERT_TRUE(text);
    auto v = *welmo::json::parse(*text);
    // Seven top-level keys, seven CPU keys, eleven memory keys and four per volume must all be
    // written, including any that are zero.
    EXPECT_EQ(v.size(), 7u);
    EXPECT_EQ(v["cpu"].size(), 7u);
    EXPECT_EQ(v["memory"].size(), 11u);
    EXPECT_EQ(v["volumes"][0].size(), 4u);
    EXPECT_EQ(v["timestamp"], "2026-12-12T13:05:00Z");
    EXPECT_EQ(welmo::json::decode<SystemMetrics>(*text), m);

    // Removing any single top-level key makes decoding fail, so none of them is optional.
    for (const char* key :
         {"timestamp", "sampleSeconds", "cpu", "memory", "volumes", "thermalState", "lowPowerMode"}) {
        auto broken = v;
        broken.erase(key);
        EXPECT_FALSE(welmo::json::decode<SystemMetrics>(welmo::json::write(broken))) << key;
    }
    auto noFree = v;
    noFree["volumes"][0].erase("freeBytes");
    // Nested keys are required too, both freeBytes in a volume and swapOutsPerSecond in memory.
    EXPECT_FALSE(welmo::json::decode<SystemMetrics>(welmo::json::write(noFree)));
    auto noSwap = v;
    noSwap["memory"].erase("swapOutsPerSecond");
    EXPECT_FALSE(welmo::json::decode<SystemMetrics>(welmo::json::write(noSwap)));
}
