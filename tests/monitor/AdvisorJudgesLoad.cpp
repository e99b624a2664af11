/*
 * Checks Advisor::assess. It turns one machine snapshot, the owner's app groups, AI tasks and hung
 * process names into a load level, English and Russian reasons, advice sentences, job and thread
 * counts, quit candidates and heavy AI tasks. Each case starts from quietMachine in the snapshot
 * helpers, a machine of 8 logical cores with room to spare, and changes only what it tests. In
 * every case here the level is the most severe one any check reached, and the reasons follow the
 * order the checks run.
 */
#include "core/monitor/Advisor.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;
using Strings = std::vector<std::string>;

namespace {

// The argument order differs from Advisor::assess, which takes apps and tasks before the hung
// names. Each list is empty unless given, and the default configuration is used.
Assessment assess(const SystemMetrics& m, const Strings& hung = {}, const std::vector<AppGroup>& apps = {},
                  const std::vector<ProcessSample>& tasks = {}) {
    return Advisor::assess(m, apps, tasks, hung, WelmoConfig::defaults());
}

// The exact simulator advice the tests compare against; when it is given, it takes the place of
// the list of hung processes.
const char* kSimulatorAdvice = "The iOS Simulator looks hung (its processes are stuck in the kernel), which "
                               "slows the whole Mac: do not boot "
                               "simulators or run UI tests; ask the owner to quit Simulator or run `xcrun "
                               "simctl shutdown all` (if that hangs "
                               "too, a restart fixes it).";
// The exact disk advice, expected whenever the startup volume has less than 30 GB free.
const char* kDiskAdvice = "Disk is low: tell the owner; avoid large downloads/builds; call disk_usage "
                          "(grew_recently: what took the space "
                          "lately; advice: what can safely go) and cleanup_preview, then ask with "
                          "suggest_cleanup; never delete files "
                          "yourself.";

// Tells whether one exact sentence is among the advice, with no partial matching.
bool contains(const Strings& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

TEST(Advisor, LevelsAndReasons) {
    // Each case lists the whole reasons, in English and in Russian, so an extra or reordered
    // reason fails as well.
    struct Case {
        const char* what;
        // CPU cases: usage 0.6 is ok and 0.85 busy. Above 0.95 with a load of 17 on 8 cores the
        // processor counts as saturated and critical, but with a load of 12 it is only overloaded.
        // At exactly 0.95 even a load of 33.9 is not saturated, and it brings the queue reason
        // instead, the load cut down to 33.
        std::function<void(SystemMetrics&)> change;
        // Two hung names raise nothing, even when one belongs to the simulator. Three make the
        // level overloaded, and a simulator name among them adds its tag to the reason.
        Strings hung;
        // Swap at exactly 50 pages/s is ok, 80.9 busy, exactly 500 still busy, 500.5 overloaded.
        // Thermal fair, serious and critical give busy, overloaded and critical, and "unknown" is
        // ignored. Pressure warning is overloaded and replaces the percentage reason; pressure
        // critical is critical.
        LoadLevel level;
        // Free disk of 4.2 GB is critical, 14.97 overloaded, 22.7 busy and exactly 30 ok. English
        // disk figures are rounded to one decimal (14.97 reads 15.0), while swap rates and queue
        // loads are cut down to whole numbers (500.5 reads 500).
        Strings reasons;
        // Russian disk figures are whole numbers cut down, not rounded: 14.97 GB is "14 ГБ" where
        // the English reads 15.0.
        Strings reasonsRu;
    } cases[] = {
        {"quiet", [](SystemMetrics&) {}, {}, LoadLevel::ok, {}, {}},
        {"saturated",
         [](SystemMetrics& m) { m.cpu.usage = 0.96, m.cpu.loadAverage1m = 17.0; },
         {},
         LoadLevel::critical,
         {"CPU saturated: 96% used, load 17.0 on 8 cores"},
         {"процессор забит: 96%"}},
        // "%.1f" rounds the binary value: an exact half goes to the even digit, as printf does.
        {"saturated with a load of two decimals",
         [](SystemMetrics& m) { m.cpu.usage = 0.96, m.cpu.loadAverage1m = 17.25; },
         {},
         LoadLevel::critical,
         {"CPU saturated: 96% used, load 17.2 on 8 cores"},
         {"процессор забит: 96%"}},
        {"available memory on an exact half",
         [](SystemMetrics& m) {
             // Used is kept equal to total minus available, so the percentage matches the 1.25 GiB
             // left. Being an exact binary half, it reads 1.2 GB by the rounding noted above.
             m.memory.availableBytes = uint64_t(1.25 * GiB);
             m.memory.usedBytes = m.memory.totalBytes - m.memory.availableBytes;
         },
         {},
         LoadLevel::busy,
         {"memory 92% used, 1.2 GB available"},
         {"память занята на 92%"}},
        {"busy CPU without a long queue",
         [](SystemMetrics& m) { m.cpu.usage = 0.96, m.cpu.loadAverage1m = 12.0; },
         {},
         LoadLevel::overloaded,
         {"CPU 96% used"},
         {"процессор 96%"}},
        {"long queue at low usage",
         [](SystemMetrics& m) { m.cpu.usage = 0.5, m.cpu.loadAverage1m = 40.0; },
         {},
         LoadLevel::overloaded,
         {"load average 40 on 8 cores: many processes waiting (often hung I/O)"},
         {"очередь 40 процессов на 8 ядер"}},
        {"usage exactly 0.6", [](SystemMetrics& m) { m.cpu.usage = 0.6; }, {}, LoadLevel::ok, {}, {}},
        {"usage exactly 0.85",
         [](SystemMetrics& m) { m.cpu.usage = 0.85; },
         {},
         LoadLevel::busy,
         {"CPU 85% used"},
         {"процессор 85%"}},
        {"usage exactly 0.95 with a long queue",
         [](SystemMetrics& m) { m.cpu.usage = 0.95, m.cpu.loadAverage1m = 33.9; },
         {},
         LoadLevel::overloaded,
         {"CPU 95% used", "load average 33 on 8 cores: many processes waiting (often hung I/O)"},
         {"процессор 95%", "очередь 33 процесса на 8 ядер"}},
        {"pressure warning hides the percentage",
         [](SystemMetrics& m) { m.memory.pressure = "warning", m.memory.usedBytes = uint64_t(14.4 * GiB); },
         {},
         LoadLevel::overloaded,
         {"memory pressure warning"},
         {"не хватает памяти"}},
        {"pressure critical",
         [](SystemMetrics& m) { m.memory.pressure = "critical"; },
         {},
         LoadLevel::critical,
         {"memory pressure critical"},
         {"критическая нехватка памяти"}},
        {"memory mostly used",
         [](SystemMetrics& m) {
             // 14.4 GiB used leaves 1.6 GiB and reads 90%, the busy level. The pressure-warning
             // case sets the same used figure yet reports no percentage.
             m.memory.usedBytes = uint64_t(14.4 * GiB);
             m.memory.availableBytes = m.memory.totalBytes - m.memory.usedBytes;
         },
         {},
         LoadLevel::busy,
         {"memory 90% used, 1.6 GB available"},
         {"память занята на 90%"}},
        {"swap rate exactly 500",
         [](SystemMetrics& m) { m.memory.swapOutsPerSecond = 500.0; },
         {},
         LoadLevel::busy,
         {"swapping (500 pages/s)"},
         {"запись в своп"}},
        {"swap rate 500.5",
         [](SystemMetrics& m) { m.memory.swapOutsPerSecond = 500.5; },
         {},
         LoadLevel::overloaded,
         {"swapping heavily (500 pages/s)"},
         {"активная запись в своп"}},
        {"swap rate exactly 50",
         [](SystemMetrics& m) { m.memory.swapOutsPerSecond = 50.0; },
         {},
         LoadLevel::ok,
         {},
         {}},
        {"thermal critical",
         [](SystemMetrics& m) { m.thermalState = "critical"; },
         {},
         LoadLevel::critical,
         {"thermal state critical, CPU is throttled"},
         {"перегрев, частота сильно снижена"}},
        {"thermal serious",
         [](SystemMetrics& m) { m.thermalState = "serious"; },
         {},
         LoadLevel::overloaded,
         {"thermal state serious, CPU is throttled"},
         {"горячий, частота снижена"}},
        {"thermal fair",
         [](SystemMetrics& m) { m.thermalState = "fair"; },
         {},
         LoadLevel::busy,
         {"thermal state fair"},
         {"тёплый"}},
        {"thermal unknown", [](SystemMetrics& m) { m.thermalState = "unknown"; }, {}, LoadLevel::ok, {}, {}},
        {"two hung, one from the Simulator",
         [](SystemMetrics&) {},
         {"a", "launchd_sim"},
         LoadLevel::ok,
         {},
         {}},
        {"three hung",
         [](SystemMetrics&) {},
         {"a", "b", "c"},
         LoadLevel::overloaded,
         {"3 processes hung in the kernel"},
         {"3 процесса зависли"}},
        {"three hung with the Simulator's disk daemon",
         [](SystemMetrics&) {},
         {"a", "b", "simdiskimaged"},
         LoadLevel::overloaded,
         {"3 processes hung in the kernel (iOS Simulator)"},
         {"3 процесса зависли (iOS Simulator)"}},
        {"disk almost full",
         [](SystemMetrics& m) { setFreeGB(m, 4.2); },
         {},
         LoadLevel::critical,
         {"boot disk almost full: 4.2 GB free"},
         {"диск почти заполнен: 4 ГБ"}},
        {"disk low",
         [](SystemMetrics& m) { setFreeGB(m, 14.97); },
         {},
         LoadLevel::overloaded,
         {"boot disk low: 15.0 GB free"},
         {"мало места на диске: 14 ГБ"}},
        {"disk getting low",
         [](SystemMetrics& m) { setFreeGB(m, 22.7); },
         {},
         LoadLevel::busy,
         {"boot disk 22.7 GB free"},
         {"на диске 22 ГБ"}},
        {"disk exactly 30 GB", [](SystemMetrics& m) { setFreeGB(m, 30.0); }, {}, LoadLevel::ok, {}, {}},
        {"no startup volume says nothing about the disk",
         [](SystemMetrics& m) { m.volumes.clear(); },
         {},
         LoadLevel::ok,
         {},
         {}},
        {"the first volume stands in for the startup volume",
         [](SystemMetrics& m) {
             // The only volume is not at the root, yet it is judged as the startup volume. Its
             // fourth figure, 10 GiB, is the free space, which gives the low-disk reason.
             m.volumes = {{"/Volumes/Data", "Data", int64_t(100 * GiB), int64_t(10 * GiB)}};
         },
         {},
         LoadLevel::overloaded,
         {"boot disk low: 10.0 GB free"},
         {"мало места на диске: 10 ГБ"}},
        {"several conditions, in the order of the checks",
         [](SystemMetrics& m) {
             // Four busy-level checks fire at once. The reasons come in the order processor, swap,
             // thermal, disk, and the level stays busy. The swap rate 80.9 reads 80, and the
             // disk's 29.99 reads 30.0 in English but 29 in Russian.
             m.cpu.usage = 0.7;
             m.memory.swapOutsPerSecond = 80.9;
             m.thermalState = "fair";
             setFreeGB(m, 29.99);
         },
         {},
         LoadLevel::busy,
         {"CPU 70% used", "swapping (80 pages/s)", "thermal state fair", "boot disk 30.0 GB free"},
         {"процессор 70%", "запись в своп", "тёплый", "на диске 29 ГБ"}},
    };
    for (const auto& c : cases) {
        auto m = quietMachine();
        c.change(m);
        auto a = assess(m, c.hung);
        EXPECT_EQ(a.level, c.level) << c.what;
        EXPECT_EQ(a.reasons, c.reasons) << c.what;
        EXPECT_EQ(a.reasonsRu, c.reasonsRu) << c.what;
        // The hung names come back exactly as given, whether or not any of them counts as the
        // simulator's.
        EXPECT_EQ(a.hungProcesses, c.hung) << c.what;
    }
}

// The Russian reasons count processes and cores with the noun form the number takes.
TEST(Advisor, CountsAgreeWithTheirNouns) {
    // Usage 0.5 keeps every check but the queue silent. The load is cut down before the noun form
    // is chosen, so 204.6 counts as 204, "процесса". Numbers ending in 1 take the singular form,
    // except those ending in 11; numbers ending in 2 to 4 take the few-form, except 12 to 14.
    struct Case {
        int64_t cores;
        double load;
        const char* queue;
    } queues[] = {
        {1, 5, "очередь 5 процессов на 1 ядро"},        {2, 9, "очередь 9 процессов на 2 ядра"},
        {4, 21, "очередь 21 процесс на 4 ядра"},        {5, 22, "очередь 22 процесса на 5 ядер"},
        {11, 51, "очередь 51 процесс на 11 ядер"},      {21, 112, "очередь 112 процессов на 21 ядро"},
        {51, 204.6, "очередь 204 процесса на 51 ядро"}, {3, 13, "очередь 13 процессов на 3 ядра"},
    };
    for (const auto& c : queues) {
        auto m = quietMachine();
        m.cpu.usage = 0.5;
        m.cpu.logicalCores = c.cores;
        m.cpu.loadAverage1m = c.load;
        EXPECT_EQ(assess(m).reasonsRu, Strings{c.queue}) << c.cores << " cores";
    }
    // The verb agrees with the count too: 21 takes the singular "завис", every other count here
    // the plural.
    struct Hung {
        size_t count;
        const char* reason;
    } hung[] = {{3, "3 процесса зависли"}, {5, "5 процессов зависли"},  {11, "11 процессов зависли"},
                {21, "21 процесс завис"},  {22, "22 процесса зависли"}, {111, "111 процессов зависли"}};
    for (const auto& h : hung) {
        Strings names;
        // The names are distinct and none is a simulator name, so only the plain hung reason is
        // made.
        for (size_t i = 0; i < h.count; ++i) {
            names.push_back("p" + std::to_string(i));
        }
        EXPECT_EQ(assess(quietMachine(), names).reasonsRu, Strings{h.reason}) << h.count;
    }
}

TEST(Advisor, JobsAndThreads) {
    struct Case {
        const char* what;
        std::function<void(SystemMetrics&)> change;
        // The quiet machine gives 3 jobs. Fewer free cores (2.5) or less memory (5 GiB available)
        // give fewer. Twelve free cores give only 4. No performance cores cap jobs at one. At ok
        // there is always at least one job, overloaded allows at most one and none without room,
        // and critical allows none.
        int64_t jobs;
        // Threads are the free cores rounded up (2.5 gives 3, 0.4 gives 1), never above the
        // logical cores (12 free on 8 gives 8), and one whenever the level is critical, even with
        // 60 of 64 cores free.
        int64_t threads;
    } cases[] = {
        {"quiet: half the free cores, within memory", [](SystemMetrics&) {}, 3, 6},
        {"critical starts nothing",
         [](SystemMetrics& m) { m.cpu.usage = 0.96, m.cpu.loadAverage1m = 17.0, m.cpu.freeCores = 0.32; }, 0,
         1},
        {"critical whatever the cores",
         [](SystemMetrics& m) { m.thermalState = "critical", m.cpu.logicalCores = 64, m.cpu.freeCores = 60; },
         0, 1},
        {"no performance cores caps at one",
         [](SystemMetrics& m) {
             // Ten free cores and 15 GiB available would allow several jobs, so the cap of one
             // comes from the missing performance cores alone. Threads still follow the free cores
             // up to 8.
             m.cpu.performanceCores = 0, m.cpu.freeCores = 10.0;
             m.memory.cachedBytes = 0, m.memory.availableBytes = uint64_t(15 * GiB);
         },
         1, 8},
        {"memory allows fewer jobs than the cores",
         [](SystemMetrics& m) { m.memory.cachedBytes = 0, m.memory.availableBytes = uint64_t(5 * GiB); }, 2,
         6},
        {"overloaded with room for jobs runs one", [](SystemMetrics& m) { m.memory.pressure = "warning"; }, 1,
         6},
        {"overloaded without room runs none",
         [](SystemMetrics& m) { m.memory.pressure = "warning", m.cpu.freeCores = 1.0; }, 0, 1},
        {"ok without room still runs one", [](SystemMetrics& m) { m.cpu.freeCores = 1.0; }, 1, 1},
        {"free cores 2.5 round up to 3 threads", [](SystemMetrics& m) { m.cpu.freeCores = 2.5; }, 1, 3},
        {"free cores 0.4 give one thread", [](SystemMetrics& m) { m.cpu.freeCores = 0.4; }, 1, 1},
        {"threads never above the logical cores", [](SystemMetrics& m) { m.cpu.freeCores = 12.0; }, 4, 8},
    };
    for (const auto& c : cases) {
        auto m = quietMachine();
        c.change(m);
        auto a = assess(m);
        EXPECT_EQ(a.recommendedParallelJobs, c.jobs) << c.what;
        EXPECT_EQ(a.recommendedBuildThreads, c.threads) << c.what;
    }
}

// The first advice sentence depends on the level. At ok and busy it quotes the recommended jobs
// and threads. Usage 0.7 is busy and 0.9 overloaded, and a critical thermal state turns the same
// 0.9 machine critical. Each call here gives exactly one sentence.
TEST(Advisor, LevelAdvice) {
    auto m = quietMachine();
    EXPECT_EQ(assess(m).advice,
              Strings{"Capacity available: up to 3 heavy job(s) in parallel, 6 build thread(s)."});
    m.cpu.usage = 0.7;
    EXPECT_EQ(assess(m).advice,
              Strings{"Mac is busy: run at most 3 heavy job(s) at a time; prefer sequential builds/tests."});
    m.cpu.usage = 0.9;
    EXPECT_EQ(assess(m).advice,
              Strings{"Mac is overloaded: do not start parallel builds, simulators or sub-agents; "
                      "finish or stop running work first, or call wait_for_capacity."});
    m.thermalState = "critical";
    EXPECT_EQ(assess(m).advice,
              Strings{"Mac is critically loaded: start nothing heavy. Stop your own stale/runaway "
                      "processes (kill_ai_process) and wait (wait_for_capacity)."});
}

TEST(Advisor, QuitCandidates) {
    auto m = quietMachine();
    m.cpu.usage = 0.7;
    // Left out of the candidates are the AI agent by its category, the system daemon by its
    // category, the protected bundle, and Light, just under both 25% CPU and 1 GiB. ByCPU is kept
    // at exactly 25% CPU and Browser on 2 GiB of memory alone.
    std::vector<AppGroup> apps = {
        app("Agent", 90, 0, ProcessCategory::aiAgent),
        app("Finder", 90, 0, ProcessCategory::userApp, "com.apple.finder"),
        app("Light", 24.9, (1ull << 30) - 1),
        app("ByCPU", 25.0, 0),
        app("Editor", 30.0, 900'000'000),
        app("Browser", 5.0, 1ull << 31, ProcessCategory::userApp, "org.example.browser"),
        app("Viewer", 26.0, 1342177280), // 1.25 GB: "%.1f" gives 1.2
        app("Daemon", 80, 0, ProcessCategory::system),
    };
    auto a = assess(m, {}, apps);
    // ASSERT stops the test before the indexing below when the count is wrong.
    ASSERT_EQ(a.quitCandidates.size(), 4u);
    // Candidates keep the input order: ByCPU at 25% stays ahead of Editor at 30%.
    EXPECT_EQ(a.quitCandidates[0].name, "ByCPU");
    EXPECT_EQ(a.quitCandidates[1].name, "Editor");
    EXPECT_EQ(a.quitCandidates[2].name, "Browser");
    // Memory is shown in binary units: 900'000'000 bytes is 858.3 MiB and reads 858 MB, 2^31 bytes
    // reads 2.0 GB.
    EXPECT_TRUE(contains(a.advice,
                         "Heavy apps of the owner (not AI): ByCPU (25.0% CPU, 0 MB), Editor (30.0% CPU, "
                         "858 MB), Browser (5.0% CPU, 2.0 GB), Viewer (26.0% CPU, 1.2 GB). You may "
                         "propose quitting them with suggest_quit_apps; never kill them yourself."));

    // An empty list protects nothing, this application included.
    auto open = Advisor::assess(m, apps, {}, {}, Strings{});
    EXPECT_EQ(open.quitCandidates.size(), 5u);
    EXPECT_EQ(open.quitCandidates[0].name, "Finder");

    // At level ok the candidates are listed but not offered in the advice.
    m.cpu.usage = 0.2;
    // At usage 0.2 the level is ok: the four candidates are still listed, but the advice holds
    // only the level sentence.
    auto calm = assess(m, {}, apps);
    EXPECT_EQ(calm.quitCandidates.size(), 4u);
    EXPECT_EQ(calm.advice.size(), 1u);
}

// Twelve apps at 50% CPU make the level overloaded. The candidates stop at eight, App0 to App7 in
// input order, and the advice sentence names only the first five.
TEST(Advisor, TwelveHeavyAppsGiveEightCandidatesFiveNamed) {
    auto m = quietMachine();
    m.cpu.usage = 0.9;
    std::vector<AppGroup> apps;
    for (int i = 0; i < 12; ++i) {
        apps.push_back(app("App" + std::to_string(i), 50.0, 0));
    }
    auto a = assess(m, {}, apps);
    ASSERT_EQ(a.quitCandidates.size(), 8u);
    EXPECT_EQ(a.quitCandidates.back().name, "App7");
    ASSERT_EQ(a.advice.size(), 2u);
    EXPECT_NE(a.advice[1].find("App4 (50.0% CPU, 0 MB). You may"), std::string::npos) << a.advice[1];
    EXPECT_EQ(a.advice[1].find("App5"), std::string::npos);
}

TEST(Advisor, HeavyAITasks) {
    // Task 1 is just under both 25% CPU and 512 MiB and is left out. Task 2 is kept at exactly 25%
    // CPU, task 3 at exactly 512 MiB with no CPU.
    std::vector<ProcessSample> tasks = {task(1, 24.9, (1ull << 29) - 1), task(2, 25.0, 0),
                                        task(3, 0, 1ull << 29)};
    for (int i = 0; i < 12; ++i) {
        tasks.push_back(task(10 + i, 99.0, 0));
    }
    auto a = assess(quietMachine(), {}, {}, tasks);
    // The list stops at ten and keeps the input order, not the CPU order: pids 2 and 3 come before
    // the 99% tasks, so the last one kept is pid 17, the eighth of them.
    ASSERT_EQ(a.heavyAITasks.size(), 10u);
    EXPECT_EQ(a.heavyAITasks[0].pid, 2);
    EXPECT_EQ(a.heavyAITasks[1].pid, 3);
    EXPECT_EQ(a.heavyAITasks[9].pid, 17);
}

TEST(Advisor, AdviceInOrder) {
    auto m = quietMachine();
    m.cpu.usage = 0.7;
    m.lowPowerMode = true;
    setFreeGB(m, 20);
    Strings hung = {"h1", "h2", "h3", "h4", "h5", "h6", "h7"};
    // Seven hung names make the level overloaded, and the disk at 20 GB free brings the disk
    // advice.
    auto a = assess(m, hung, {app("Editor", 30.0, 0)});
    EXPECT_EQ(a.level, LoadLevel::overloaded);
    // Advice comes in this order: level sentence, heavy apps, disk, hung processes, Low Power
    // Mode. The hung list names only the first six of the seven.
    EXPECT_EQ(a.advice,
              (Strings{
                  "Mac is overloaded: do not start parallel builds, simulators or sub-agents; finish or stop "
                  "running work first, or call wait_for_capacity.",
                  "Heavy apps of the owner (not AI): Editor (30.0% CPU, 0 MB). You may propose quitting "
                  "them with suggest_quit_apps; never kill them yourself.",
                  kDiskAdvice,
                  "Processes hung in the kernel: h1, h2, h3, h4, h5, h6. Usually a stuck disk image or "
                  "network volume; avoid touching it.",
                  "Low Power Mode is on: CPU is slower than usual.",
              }));
}

TEST(Advisor, SimulatorAdviceWhateverTheCount) {
    // Two hung names raise no level, yet a simulator name among them still brings the simulator
    // advice, as the last sentence.
    auto two = assess(quietMachine(), {"a", "launchd_sim"});
    EXPECT_EQ(two.advice.back(), kSimulatorAdvice);
    auto three = assess(quietMachine(), {"a", "b", "simdiskimaged"});
    EXPECT_EQ(three.advice.back(), kSimulatorAdvice);
    EXPECT_EQ(three.advice.size(), 2u) << "the Simulator text replaces the hung list";
    // Simulator names must match exactly: "sim" and "x_simulator" do not count.
    EXPECT_FALSE(contains(assess(quietMachine(), {"sim", "x_simulator"}).advice, kSimulatorAdvice));
}

TEST(Advisor, DiskAdviceOnlyWithAStartupVolume) {
    auto m = quietMachine();
    // Under 30 GB free brings the disk advice, and exactly 30 does not.
    setFreeGB(m, 29.9);
    EXPECT_TRUE(contains(assess(m).advice, kDiskAdvice));
    setFreeGB(m, 30.0);
    EXPECT_FALSE(contains(assess(m).advice, kDiskAdvice));
    // Without a startup volume free space is unknown, not zero: no critical level, no disk advice.
    m.volumes.clear();
    auto a = assess(m);
    EXPECT_EQ(a.level, LoadLevel::ok);
    EXPECT_FALSE(contains(a.advice, kDiskAdvice));
    // Without a startup volume the quiet machine still gets its 3 jobs.
    EXPECT_EQ(a.recommendedParallelJobs, 3);
}

TEST(Advisor, NonFiniteFiguresDoNotStopIt) {
    auto m = quietMachine();
    m.cpu.usage = std::numeric_limits<double>::quiet_NaN();
    m.cpu.freeCores = std::numeric_limits<double>::infinity();
    m.cpu.loadAverage1m = std::numeric_limits<double>::infinity();
    m.memory.swapOutsPerSecond = std::numeric_limits<double>::infinity();
    auto a = assess(m);
    // A NaN usage fires no processor or queue check; infinities clamp to the integer range.
    EXPECT_EQ(a.level, LoadLevel::overloaded);
    // The infinite swap rate makes the level overloaded, and it is printed as the largest int64
    // value.
    EXPECT_EQ(a.reasons, Strings{"swapping heavily (9223372036854775807 pages/s)"});
    EXPECT_EQ(a.recommendedParallelJobs, 1);
    // Infinite free cores still give 8 threads, the logical-core cap, and the overloaded level
    // allows one job.
    EXPECT_EQ(a.recommendedBuildThreads, 8);
}
