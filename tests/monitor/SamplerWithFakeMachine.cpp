/*
 * Drives Sampler through a FakeMachine whose sources return its fields and record what the sampler
 * asks for: the reading pairs given to metrics, the previous sensor counters, each table deadline
 * and each sleep. Tests change the table, clocks and tick counters between sample calls. They
 * check primed first calls, processor percents and their rounding, and the caps on listed
 * processes, groups and tasks. They also check when lineage is written through WelmoStore, how
 * snapshotOnce spends its pause, and the process order.
 */
#include "core/monitor/Sampler.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/FakeMachineInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;

using platform::fake::TempDir;

namespace {

constexpr uint64_t GiB = 1073741824;
const uint32_t kMe = uint32_t(::getuid());

// A machine the test sets up call by call: its process table, clocks and counters.
struct FakeMachine {
    // Seconds since boot; every system reading is stamped with it.
    double uptime = 1000;
    welmo::Date now = *welmo::parseISO8601("2026-12-12T13:00:00Z");
    // Busy and total processor ticks; metrics derives usage from how they change between two
    // readings.
    uint64_t busyTicks = 0;
    uint64_t totalTicks = 0;
    int64_t logicalCores = 8;
    uint64_t memoryTotal = 16 * GiB;
    ProcessTable::Table table;
    std::map<std::string, std::string> hung;
    int lineageWrites = 0;
    // Each previous and current reading pair passed to metrics, in call order.
    std::vector<std::pair<SystemReading, SystemReading>> metricsAsked;
    // The previous sensor counters each sensors call received; an empty entry means none were
    // passed.
    std::vector<std::optional<SensorCounters>> sensorPrevious;
    // The deadline given to each table read.
    std::vector<double> deadlines;
    std::vector<double> sleeps;
    // Seconds on the monotonic clock. Only table reads and sleeps move it, never advance.
    double monotonic = 50;
    double tableTakes = 0; // seconds a table read costs on the monotonic clock

    // Stores a reading under pid, replacing any reading already there. A cpuNanos of nullopt
    // stands for details that could not be read and also leaves the footprint unset, while any
    // value gives one MiB.
    ProcessReading& add(int32_t pid, int32_t ppid, std::string name, std::string path = "",
                        std::optional<uint64_t> cpuNanos = 0, uint64_t startTime = 1797000000) {
        ProcessReading r;
        r.pid = pid;
        r.ppid = ppid;
        r.uid = kMe;
        r.name = std::move(name);
        r.path = path.empty() ? "/opt/tools/" + r.name : path;
        r.arguments = r.name;
        r.startTime = startTime;
        r.cpuNanos = cpuNanos;
        if (cpuNanos) {
            r.footprintBytes = 1048576;
        }
        r.responsiblePid = pid;
        return table[pid] = r;
    }

    // Moves the clocks on by one sampling interval.
    void advance(double seconds) {
        uptime += seconds;
        // Wall time moves by whole milliseconds, so 3.0 s adds 3000 ms.
        now += std::chrono::milliseconds(int64_t(seconds * 1000));
    }

    SamplerSources sources() {
        SamplerSources s;
        s.uptime = [this] { return uptime; };
        s.systemReading = [this] { return SystemReading{uptime, busyTicks, totalTicks, 0}; };
        s.metrics = [this](const SystemReading& previous, const SystemReading& current) {
            metricsAsked.emplace_back(previous, current);
            SystemMetrics m;
            m.timestamp = now;
            m.cpu.logicalCores = logicalCores;
            uint64_t total = current.totalTicks - previous.totalTicks;
            // Usage is the busy share of the tick change: 200 busy of 800 ticks gives 0.25. With
            // no tick change, as when both readings are the same, usage is 0.
            m.cpu.usage = total == 0 ? 0.0 : double(current.busyTicks - previous.busyTicks) / double(total);
            m.cpu.freeCores = (1 - m.cpu.usage) * double(logicalCores);
            m.memory.totalBytes = memoryTotal;
            m.memory.availableBytes = memoryTotal;
            m.volumes = {{"/", "Disk", int64_t(500 * GiB), int64_t(100 * GiB)}};
            m.thermalState = "nominal";
            return m;
        };
        s.processTable = [this](double deadline) {
            deadlines.push_back(deadline);
            // Each read costs tableTakes on the monotonic clock, whatever its deadline.
            monotonic += tableTakes;
            return SamplerSources::TableRead{table, {}};
        };
        s.hungNames = [this] { return hung; };
        s.diskCounters = [] { return std::pair<uint64_t, uint64_t>{0, 0}; };
        s.networkCounters = [] { return InterfaceCounters{}; };
        s.sensors = [this](const std::optional<SensorCounters>& previous, const SensorCounters&) {
            sensorPrevious.push_back(previous);
            return SensorReport{};
        };
        s.zombies = [](const std::vector<platform::KernelProcess>&) { return ZombieReport{}; };
        // Lineage goes through WelmoStore's file in the test's store directory, so tests can read
        // lineage.json and stat it.
        s.readLineage = [] { return WelmoStore::readLineage(); };
        s.writeLineage = [this](const WelmoStore::Lineage& l) {
            ++lineageWrites;
            WelmoStore::writeLineage(l);
        };
        s.now = [this] { return now; };
        s.pid = 7;
        s.monotonic = [this] { return monotonic; };
        // Sleeping moves only the monotonic clock; uptime and wall time stay put unless a test
        // replaces this.
        s.sleep = [this](double seconds) {
            sleeps.push_back(seconds);
            monotonic += seconds;
        };
        return s;
    }
};

class SamplerTest : public ::testing::Test {
  protected:
    void SetUp() override { WelmoStore::setDirectory(tmp / "store"); }
    const ProcessSample* find(const std::vector<ProcessSample>& list, int32_t pid) {
        auto it =
            std::find_if(list.begin(), list.end(), [&](const ProcessSample& s) { return s.pid == pid; });
        // Returns nullptr when the pid has no sample.
        return it == list.end() ? nullptr : &*it;
    }
    TempDir tmp;
    FakeMachine machine;
};

} // namespace

// A lone first call has no earlier reading. Metrics gets the same reading twice, every percent is
// 0 even for clang's 5 s of processor time, long-running processes are present but empty, and
// sensors get no previous counters.
TEST_F(SamplerTest, FirstCallPrimes) {
    machine.add(100, 1, "claude");
    machine.add(101, 100, "clang", "", 5000000000);
    machine.busyTicks = 500;
    machine.totalTicks = 1000;
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    auto s = sampler.sample();
    ASSERT_EQ(machine.metricsAsked.size(), 1u);
    EXPECT_EQ(machine.metricsAsked[0].first, machine.metricsAsked[0].second); // against the same reading
    EXPECT_EQ(s.metrics.cpu.usage, 0.0);
    for (const auto& p : sampler.lastSamples()) {
        EXPECT_EQ(p.cpuPercent, 0.0) << p.name;
    }
    ASSERT_TRUE(s.longCPU);
    EXPECT_TRUE(s.longCPU->empty());
    EXPECT_TRUE(s.sensors && s.health && s.zombies);
    EXPECT_FALSE(machine.sensorPrevious[0]);
    // Exactly one table read was made, with a 2.0 s deadline.
    EXPECT_EQ(machine.deadlines, std::vector<double>{2.0});
}

// Only pid 10 keeps its identity and a rising time across both reads. A new start time under the
// same pid, a time that went down, a time missing on either side, or a pid not seen before all
// give 0 %.
TEST_F(SamplerTest, ProcessorPercentFromTwoReadings) {
    machine.add(10, 1, "steady", "", 1000000000);
    machine.add(11, 1, "reused", "", 1000000000, 1797000000);
    machine.add(12, 1, "backwards", "", 9000000000);
    machine.add(13, 1, "unread", "", std::nullopt);
    machine.add(14, 1, "newcomer", "", 0).footprintBytes = 3 * GiB;
    machine.add(15, 1, "lost", "", 1000000000);
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    machine.advance(3.0);
    machine.table[10].cpuNanos = 2500000000;                  // 1.5 s over 3.0 s
    machine.add(11, 1, "reused", "", 2500000000, 1797000100); // another process under the pid
    machine.table[12].cpuNanos = 8000000000;                  // went down
    machine.table[13].cpuNanos = 4000000000;                  // none before
    machine.table[15].cpuNanos.reset();                       // details came too late now
    machine.table[15].footprintBytes.reset();
    machine.add(16, 1, "fresh", "", 4000000000); // not there before
    auto s = sampler.sample();
    auto cpu = [&](int32_t pid) { return find(sampler.lastSamples(), pid)->cpuPercent; };
    EXPECT_EQ(cpu(10), 50.0);
    EXPECT_EQ(cpu(11), 0.0);
    EXPECT_EQ(cpu(12), 0.0);
    EXPECT_EQ(cpu(13), 0.0);
    EXPECT_EQ(cpu(15), 0.0);
    EXPECT_EQ(cpu(16), 0.0);
    // A process whose details are unread reports 0 bytes.
    EXPECT_EQ(find(sampler.lastSamples(), 15)->memoryBytes, 0u);
    // Pid 14 keeps its 3 GiB footprint though its processor time never moved.
    EXPECT_EQ(find(sampler.lastSamples(), 14)->memoryBytes, 3 * GiB);
    EXPECT_TRUE(machine.sensorPrevious[1]);
    // The second call hands sensors the first call's counters, timed at the first uptime of 1000.
    EXPECT_EQ(machine.sensorPrevious[1]->time, 1000.0);
}

TEST_F(SamplerTest, PercentHasOneDecimalRoundedHalfAway) {
    machine.add(10, 1, "a", "", 0);
    machine.add(11, 1, "b", "", 0);
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    machine.advance(2.0);
    machine.table[10].cpuNanos = 1001000000; // 50.05 %
    machine.table[11].cpuNanos = 5000000000; // 250 %: more than one core
    sampler.sample();
    // 1.001 s over 2 s is 50.05 %, rounded away from zero to 50.1.
    EXPECT_EQ(find(sampler.lastSamples(), 10)->cpuPercent, 50.1);
    // 5 s over 2 s is 250 %: percents are per core and not capped at 100.
    EXPECT_EQ(find(sampler.lastSamples(), 11)->cpuPercent, 250.0);
}

TEST_F(SamplerTest, SamplesCarryReadingsAndVerdicts) {
    machine.add(100, 1, "claude", "/opt/claude/bin/claude");
    auto& task = machine.add(101, 100, "clang");
    task.arguments = "clang -c main.c";
    machine.add(200, 1, "Notes", "/Applications/Notes.app/Contents/MacOS/Notes");
    auto& other = machine.add(300, 1, "sshd", "/usr/sbin/sshd");
    other.uid = kMe + 1;
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    const auto* t = find(sampler.lastSamples(), 101);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->category, ProcessCategory::aiTask);
    EXPECT_EQ(t->agentPid, 100);
    EXPECT_FALSE(t->orphaned);
    EXPECT_EQ(t->ppid, 100);
    EXPECT_EQ(t->arguments, "clang -c main.c");
    EXPECT_EQ(find(sampler.lastSamples(), 100)->category, ProcessCategory::aiAgent);
    const auto* notes = find(sampler.lastSamples(), 200);
    EXPECT_EQ(notes->category, ProcessCategory::userApp);
    EXPECT_EQ(notes->appName, "Notes");
    EXPECT_EQ(notes->bundleID, std::nullopt);
    EXPECT_EQ(find(sampler.lastSamples(), 300)->category, ProcessCategory::system);
}

TEST_F(SamplerTest, HeavyProcessesAreTheUnionOfTwoTopFifteens) {
    // 20 busy small processes, 20 idle large ones, and one both busy and large.
    for (int i = 0; i < 20; ++i) {
        // add with 0 gives each busy process one MiB, while large i gets (i + 1) × 100 MiB, up to
        // 2000 MiB.
        machine.add(1000 + i, 1, "busy" + std::to_string(i), "", 0);
        machine.add(2000 + i, 1, "large" + std::to_string(i), "", 0).footprintBytes =
            (i + 1) * 100 * 1048576ull;
    }
    machine.add(3000, 1, "both", "", 0).footprintBytes = 4 * GiB;
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    machine.advance(1.0);
    for (int i = 0; i < 20; ++i) {
        machine.table[1000 + i].cpuNanos = uint64_t(i + 1) * 10000000; // 1 % … 20 %
    }
    // 0.9 s over 1 s makes "both" the busiest at 90 %, and at 4 GiB it is also the largest.
    machine.table[3000].cpuNanos = 900000000;
    auto s = sampler.sample();
    EXPECT_EQ(s.processes.size(), 29u); // 30 places, "both" counted once
    std::set<int32_t> pids;
    for (const auto& p : s.processes) {
        pids.insert(p.pid);
    }
    EXPECT_EQ(pids.size(), s.processes.size());
    EXPECT_TRUE(pids.count(3000));
    // The busiest fifteen are "both" plus busy19 down to busy6 (7 %); busy5 and below fall out.
    EXPECT_TRUE(pids.count(1019) && pids.count(1006) && !pids.count(1004)); // 15 busiest with "both"
    // Likewise "both" plus large19 down to large6 (700 MiB).
    EXPECT_TRUE(pids.count(2019) && pids.count(2006) && !pids.count(2004)); // 15 largest with "both"
    // The list keeps the process order.
    EXPECT_TRUE(std::is_sorted(s.processes.begin(), s.processes.end(), [&](const auto& a, const auto& b) {
        return Sampler::processOrder(a, b, s.metrics);
    }));
    // The kept samples still hold every process in the table, not just the 29 listed.
    EXPECT_EQ(sampler.lastSamples().size(), machine.table.size());
}

TEST_F(SamplerTest, TwentyFiveGroupsKeepTwentyWhileTheAssessmentSawAll) {
    WelmoConfig config = WelmoConfig::defaults();
    for (int i = 0; i < 25; ++i) {
        std::string id = "com.example.app" + std::to_string(i);
        // Each bundle gets an Info.plist with its own identifier under the temporary directory.
        std::string bundle = tmp / ("Apps/App" + std::to_string(i) + ".app");
        platform::writeFileAtomically(bundle + "/Contents/Info.plist",
                                      "<plist><dict><key>CFBundleIdentifier</key><string>" + id +
                                          "</string></dict></plist>");
        machine.add(400 + i, 1, "App", bundle + "/Contents/MacOS/App", 0).footprintBytes =
            2 * GiB + uint64_t(25 - i) * 1048576;
        if (i < 20) {
            // Only app20 to app24 stay off neverSuggest.
            config.neverSuggest.push_back(id);
        }
    }
    Sampler sampler(config, machine.sources());
    auto s = sampler.sample();
    ASSERT_EQ(s.apps.size(), 20u);
    EXPECT_EQ(s.apps[0].bundleID, "com.example.app0");
    EXPECT_EQ(s.apps[19].bundleID, "com.example.app19");
    // The five that did not fit are the only ones the advisor could offer: it saw them.
    ASSERT_EQ(s.assessment.quitCandidates.size(), 5u);
    // The largest of the five that were cut comes first.
    EXPECT_EQ(s.assessment.quitCandidates[0].bundleID, "com.example.app20");
}

TEST_F(SamplerTest, FortyOneAITasksKeepForty) {
    machine.add(100, 1, "claude");
    for (int i = 0; i < 41; ++i) {
        machine.add(500 + i, 100, "make");
    }
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    auto s = sampler.sample();
    // Forty-one tasks run under the agent, but the snapshot lists forty, every one an AI task.
    EXPECT_EQ(s.aiTasks.size(), 40u);
    for (const auto& t : s.aiTasks) {
        EXPECT_EQ(t.category, ProcessCategory::aiTask);
    }
}

TEST_F(SamplerTest, LineageIsWrittenOnlyWhenItChanges) {
    machine.add(100, 1, "claude");
    // This start time shows up in the lineage key.
    machine.add(101, 100, "clang", "", 0, 1797000042);
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    EXPECT_EQ(machine.lineageWrites, 1);
    // The record maps the task's "pid:startTime" to its agent's pid.
    EXPECT_EQ(platform::readFile(WelmoStore::path("lineage.json")), R"({"101:1797000042":100})");
    struct stat before {};
    ::stat(WelmoStore::path("lineage.json").c_str(), &before);
    machine.advance(3);
    sampler.sample();
    // The lineage is the same on the second call, so nothing is written.
    EXPECT_EQ(machine.lineageWrites, 1);
    struct stat after {};
    ::stat(WelmoStore::path("lineage.json").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino); // not replaced

    // The task ends: its entry goes at the next write, which clears the file.
    machine.table.erase(101);
    sampler.sample();
    EXPECT_EQ(machine.lineageWrites, 2);
    EXPECT_EQ(platform::readFile(WelmoStore::path("lineage.json")), "{}");
}

TEST_F(SamplerTest, DamagedLineageCountsAsEmpty) {
    // Broken JSON whose one value is a string rather than a pid.
    platform::writeFileAtomically(WelmoStore::path("lineage.json"), "{\"101:1\":\"x\"");
    machine.add(100, 1, "claude");
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    // Empty before and after: nothing to write, and the damaged file is left as it is.
    EXPECT_EQ(machine.lineageWrites, 0);
}

TEST_F(SamplerTest, HungNamesGoSortedToTheAssessment) {
    machine.add(10, 1, "x");
    // Two of these keys name pids that are not in the table, yet their names still reach the
    // assessment, sorted by name rather than by key.
    machine.hung = {{"10:1", "zsh"}, {"11:1", "apfsd"}, {"12:1", "mds"}};
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    auto s = sampler.sample();
    EXPECT_EQ(s.assessment.hungProcesses, (std::vector<std::string>{"apfsd", "mds", "zsh"}));
}

TEST_F(SamplerTest, LongRunningProcessesAfterFiveMinutes) {
    machine.add(10, 1, "spin", "", 0);
    Sampler sampler(WelmoConfig::defaults(), machine.sources());
    sampler.sample();
    std::optional<std::vector<LongCPUProcess>> last;
    // 102 calls three seconds apart cover 306 s after the priming call, past five minutes of
    // near-full use; the one entry then reports 5 minutes.
    for (int i = 1; i <= 102; ++i) {
        machine.advance(3.0);
        *machine.table[10].cpuNanos += 2900000000; // 96.7 %
        last = sampler.sample().longCPU;
    }
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ((*last)[0].pid, 10);
    EXPECT_EQ((*last)[0].minutes, 5);
}

TEST_F(SamplerTest, SnapshotOnceSleepsAtLeastATenth) {
    machine.add(10, 1, "x");
    // Each call gets new sources from the same machine, so its records keep growing until they are
    // cleared.
    Sampler::snapshotOnce(WelmoConfig::defaults(), 0, machine.sources());
    EXPECT_EQ(machine.sleeps, std::vector<double>{0.1});
    machine.sleeps.clear();
    machine.deadlines.clear();
    Sampler::snapshotOnce(WelmoConfig::defaults(), 2.5, machine.sources());
    EXPECT_EQ(machine.sleeps, std::vector<double>{2.5});
    // Both table reads, priming and final, get the 2.0 s deadline when nothing has run late.
    EXPECT_EQ(machine.deadlines, (std::vector<double>{2.0, 2.0}));
}

TEST_F(SamplerTest, SnapshotOnceNeverWaitsForTwoTableDeadlines) {
    machine.add(10, 1, "x");
    machine.tableTakes = 2.0; // a stuck process holds each read to its deadline
    double begin = machine.monotonic;
    Sampler::snapshotOnce(WelmoConfig::defaults(), 1.0, machine.sources());
    EXPECT_TRUE(machine.sleeps.empty()); // the priming read already took longer than the pause
    ASSERT_EQ(machine.deadlines.size(), 2u);
    // The second read is given a 1.0 s deadline, not 2.0. With that deadline in place of the fake
    // 2.0 s, the total is 4.0 − 2.0 + 1.0 = 3.0 s, which must not pass the pause plus one table
    // deadline.
    EXPECT_DOUBLE_EQ(machine.deadlines[1], 1.0);
    // The second read costs its whole fake 2.0 s here; a real one stops at its deadline.
    EXPECT_LE(machine.monotonic - begin - 2.0 + machine.deadlines[1], 1.0 + Sampler::kTableDeadline);
}

// The priming call keeps only what the reported sample counts from: the processor times, the
// system counters and the sensor counters; metrics and sensors are asked for once.
TEST_F(SamplerTest, SnapshotOnceCountsFromThePrimingRead) {
    machine.add(10, 1, "busy", "", 1'000'000'000);
    machine.busyTicks = 100;
    machine.totalTicks = 1000;
    SamplerSources sources = machine.sources();
    // The pause is where time passes: the clocks move, the process gains 0.5 s of processor time,
    // and the ticks gain 200 busy of 800.
    sources.sleep = [this](double seconds) {
        machine.monotonic += seconds;
        machine.advance(seconds);
        *machine.table[10].cpuNanos += 500'000'000;
        machine.busyTicks += 200;
        machine.totalTicks += 800;
    };
    auto s = Sampler::snapshotOnce(WelmoConfig::defaults(), 1.0, sources);
    const ProcessSample* busy = find(s.processes, 10);
    ASSERT_TRUE(busy);
    // 0.5 s over the 1.0 s pause.
    EXPECT_DOUBLE_EQ(busy->cpuPercent, 50.0);
    ASSERT_EQ(machine.metricsAsked.size(), 1u);
    EXPECT_EQ(machine.metricsAsked[0].first.busyTicks, 100u);
    // Previous 100 is from the priming read; current 300 follows the pause.
    EXPECT_EQ(machine.metricsAsked[0].second.busyTicks, 300u);
    // 200 / 800.
    EXPECT_DOUBLE_EQ(s.metrics.cpu.usage, 0.25);
    ASSERT_EQ(machine.sensorPrevious.size(), 1u);
    ASSERT_TRUE(machine.sensorPrevious[0]);
    // The counters come from the priming read, at uptime 1000.
    EXPECT_DOUBLE_EQ(machine.sensorPrevious[0]->time, 1000.0);
    EXPECT_EQ(machine.deadlines, (std::vector<double>{2.0, 2.0}));
}

TEST(SamplerOrder, ShareOfProcessorsPlusShareOfMemory) {
    SystemMetrics m;
    m.cpu.logicalCores = 8;
    m.memory.totalBytes = 10 * GiB;
    ProcessSample busy;
    busy.cpuPercent = 50; // 50 / 800
    ProcessSample large;
    large.memoryBytes = 3 * GiB; // 0.3
    // busy is 50 / (8 × 100) = 0.0625 against large's 3 / 10 = 0.3, so large comes first.
    EXPECT_TRUE(Sampler::processOrder(large, busy, m));
    EXPECT_FALSE(Sampler::processOrder(busy, large, m));
    m.cpu.logicalCores = 0; // counts as one core: 50 / 100
    // 0.5 now beats 0.3.
    EXPECT_TRUE(Sampler::processOrder(busy, large, m));
    m.memory.totalBytes = 0; // counts as one byte
    // The memory share becomes 3 GiB over one byte, so large leads again.
    EXPECT_TRUE(Sampler::processOrder(large, busy, m));
}

TEST(SamplerMachineSources, TimesTheSampleByTheUptimeClock) {
    auto info = std::make_shared<platform::fake::FakeMachineInfo>();
    info->boot = 1000; // wall time minus this is decades, not the clock the rates divide by
    info->uptime = 1234.5;
    platform::ScopedOverride installed(platform::machineInfoSlot(), info);
    auto sources = SamplerSources::machine();
    // The uptime source returns the machine info's uptime on each call, so a later change shows at
    // once.
    EXPECT_EQ(sources.uptime(), 1234.5);
    info->uptime = 1237.5;
    EXPECT_EQ(sources.uptime(), 1237.5);
}
