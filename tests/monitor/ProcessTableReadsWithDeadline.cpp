#include "core/monitor/ProcessTable.hpp"
#include "core/monitor/SamplerSources.hpp"
#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace welmo;

using platform::fake::FakeProcess;
using platform::fake::FakeProcessInfo;
using platform::fake::TempDir;

namespace {

constexpr uint32_t kMe = 501;

// A door that detail queries of chosen pids wait at until the test opens it. A query the read left
// behind may reach it after the test has ended, so the callbacks share it rather than borrow it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};
    void pass() {
        std::unique_lock l(m);
        ++waiting;
        cv.wait(l, [&] { return open; });
        --waiting;
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    void awaitWaiter() {
        while (waiting.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

FakeProcess process(const std::string& name, uint32_t uid, uint64_t start, std::optional<std::string> path,
                    std::vector<std::string> args, uint64_t cpu = 1000) {
    FakeProcess p;
    p.basics.name = name;
    p.basics.ppid = 1;
    p.basics.uid = uid;
    p.basics.startTime = start;
    if (path) {
        p.commandLine = platform::ProcessCommandLine{*path, std::move(args)};
    }
    p.usage = platform::ProcessUsage{cpu, 4096};
    return p;
}

class ProcessTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WelmoStore::setDirectory(tmp / "store");
        info = std::make_shared<FakeProcessInfo>();
        info->uid = kMe;
        // Each test lives in its own stretch of time, so state kept by the reader never overlaps.
        static int64_t base = 2'000'000'000;
        base += 1'000'000;
        clock = base;
        ProcessTable::setClockForTesting([this] { return welmo::Date(std::chrono::seconds(clock.load())); });
        ProcessTable::longRunningCaller = false;
        // The details cache is the process's own and keyed as real processes are, which tests
        // reuse: a read that finds no process empties it, so no test meets another's details.
        install();
        ProcessTable::read(2.0);
        installed.reset();
        ASSERT_EQ(ProcessTable::detailsCacheSize(), 0u);
    }
    void TearDown() override {
        gate->release();
        ProcessTable::setClockForTesting(nullptr);
        installed.reset();
    }
    void install() { installed.emplace(platform::processInfoSlot(), info); }
    void blockDetailsOf(int32_t pid) {
        info->beforeCommandLine = [gate = gate, queries = queriesOf, pid](int32_t p) {
            if (p == pid) {
                ++(*queries)[pid];
                gate->pass();
            }
        };
    }
    std::string marksPath() const { return WelmoStore::path("hung-v2.json"); }
    std::optional<std::string> marksText() const { return platform::readFile(marksPath()); }
    ino_t marksInode() const {
        struct stat st {};
        return ::stat(marksPath().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    void writeMarks(const std::map<std::string, WelmoStore::HungMark>& marks) {
        WelmoStore::saveJSON(marks, marksPath());
    }
    welmo::Date at(int64_t offset) const { return welmo::Date(std::chrono::seconds(clock.load() + offset)); }

    TempDir tmp;
    std::shared_ptr<FakeProcessInfo> info;
    std::optional<platform::ScopedOverride<const platform::ProcessInfo>> installed;
    std::atomic<int64_t> clock{0};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::map<int32_t, std::atomic<int>>> queriesOf =
        std::make_shared<std::map<int32_t, std::atomic<int>>>();
};

} // namespace

TEST_F(ProcessTableTest, MergesDetailsIntoKernelRecords) {
    info->processes[100] = process("Notes", kMe, 10, "/Applications/Notes.app/Contents/MacOS/Notes",
                                   {"/Applications/Notes.app/Contents/MacOS/Notes", "-psn"}, 5000);
    info->processes[200] = process("root-daemon", 0, 20, "/usr/sbin/daemon", {"daemon"}, 7000);
    info->processes[300] = process("ghost", kMe, 30, std::nullopt, {});
    info->processes[400] = process("argless", kMe, 40, "/usr/bin/argless", {});
    info->processes[500] = process("no-usage", kMe, 50, "/bin/x", {"x"});
    info->processes[500].usage.reset();
    info->vanished = {600};
    info->responsibility = [](int32_t pid) { return pid == 100 ? 1 : pid; };
    install();

    auto table = ProcessTable::read(2.0);
    ASSERT_EQ(table.size(), 5u);
    const auto& notes = table.at(100);
    EXPECT_EQ(notes.name, "Notes");
    EXPECT_EQ(notes.path, "/Applications/Notes.app/Contents/MacOS/Notes");
    EXPECT_EQ(notes.arguments, "/Applications/Notes.app/Contents/MacOS/Notes -psn");
    EXPECT_EQ(notes.cpuNanos, 5000u);
    EXPECT_EQ(notes.footprintBytes, 4096u);
    EXPECT_EQ(notes.responsiblePid, 1);
    EXPECT_EQ(notes.startTime, 10u);

    // Another user's process: no command line asked for, but processor time and footprint.
    const auto& daemon = table.at(200);
    EXPECT_EQ(daemon.name, "root-daemon");
    EXPECT_EQ(daemon.path, "");
    EXPECT_EQ(daemon.arguments, "");
    EXPECT_EQ(daemon.cpuNanos, 7000u);

    // No command line: the kernel's name stays.
    EXPECT_EQ(table.at(300).name, "ghost");
    EXPECT_EQ(table.at(300).path, "");
    // No arguments, but the executable.
    EXPECT_EQ(table.at(400).path, "/usr/bin/argless");
    EXPECT_EQ(table.at(400).name, "argless");
    EXPECT_EQ(table.at(400).arguments, "");
    // No usage: both figures absent together.
    EXPECT_FALSE(table.at(500).cpuNanos);
    EXPECT_FALSE(table.at(500).footprintBytes);
    EXPECT_EQ(table.at(500).responsiblePid, 500);

    EXPECT_EQ(ProcessTable::bsdInfo(100)->path, "");
    EXPECT_EQ(ProcessTable::bsdInfo(100)->responsiblePid, 100);
    EXPECT_FALSE(ProcessTable::bsdInfo(600));
    EXPECT_EQ(ProcessTable::allPids(), (std::vector<int32_t>{100, 200, 300, 400, 500, 600}));
    // Nothing hung: no marks file at all.
    EXPECT_FALSE(marksText());
}

TEST_F(ProcessTableTest, TheListingFeedsTheZombieCount) {
    info->processes[100] = process("make", kMe, 10, "/usr/bin/make", {"make"});
    for (int32_t pid : {101, 102}) {
        info->processes[pid] = process("cc", kMe, 11, std::nullopt, {});
        info->processes[pid].basics.ppid = 100;
        info->processes[pid].basics.zombie = true;
    }
    info->vanished = {103};
    install();

    std::vector<platform::KernelProcess> listing;
    auto table = ProcessTable::read(2.0, &listing);
    EXPECT_EQ(table.size(), 3u);
    // The kernel's names, not the executables' ones that the table carries.
    EXPECT_EQ(listing, (std::vector<platform::KernelProcess>{
                           {100, 1, "make", false}, {101, 100, "cc", true}, {102, 100, "cc", true}}));

    // The sampler's zombie count uses the listing of its table read.
    auto sources = SamplerSources::machine();
    EXPECT_EQ(sources.zombies(sources.processTable(2.0).kernel), (ZombieReport{2, {{100, "make", 2}}}));
    info->processes.erase(101);
    EXPECT_EQ(sources.zombies(sources.processTable(2.0).kernel), (ZombieReport{1, {{100, "make", 1}}}));
}

// A kernel thread has no program file or command line: they stay empty without being asked for.
TEST_F(ProcessTableTest, KernelThreadsAreNotAskedForCommandLines) {
    info->processes[2] = process("kthreadd", kMe, 1, std::nullopt, {});
    info->processes[2].basics.kernelThread = true;
    info->processes[10] = process("a", kMe, 10, "/bin/a", {"a"});
    install();
    auto table = ProcessTable::read(2.0);
    EXPECT_EQ(info->commandLineQueries.load(), 1);
    EXPECT_EQ(table.at(2).path, "");
    EXPECT_EQ(table.at(2).arguments, "");
    EXPECT_EQ(table.at(2).name, "kthreadd");
    EXPECT_EQ(table.at(10).arguments, "a");
}

// Only a query of the system can hang, so only those wait for the queue: a kernel thread, and
// another user's process where there is no responsibility query, have their details even when the
// read gives the queue no time at all.
TEST_F(ProcessTableTest, DetailsThatAskTheSystemNothingComeWithoutWaiting) {
    struct Case {
        bool responsibilityQuery;
        bool kernelThreadAnswered;
        bool otherUserAnswered;
    };
    info->beforeCommandLine = [gate = gate](int32_t) { gate->pass(); };
    install();
    uint64_t start = 500;
    for (const auto& c : {Case{false, true, true}, Case{true, false, false}}) {
        // Start times of their own: the queries the first case left waiting are other processes.
        ++start;
        info->processes.clear();
        info->processes[2] = process("kthreadd", kMe, start, std::nullopt, {});
        info->processes[2].basics.kernelThread = true;
        info->processes[200] = process("root-daemon", 0, start, "/usr/sbin/daemon", {"daemon"});
        info->processes[300] = process("mine", kMe, start, "/bin/mine", {"mine"});
        info->responsibility.reset();
        if (c.responsibilityQuery) {
            info->responsibility = [gate = gate](int32_t pid) {
                gate->pass();
                return pid;
            };
        }
        auto table = ProcessTable::read(0);
        ASSERT_EQ(table.size(), 3u);
        EXPECT_EQ(table.at(2).cpuNanos.has_value(), c.kernelThreadAnswered) << c.responsibilityQuery;
        EXPECT_EQ(table.at(200).cpuNanos.has_value(), c.otherUserAnswered) << c.responsibilityQuery;
        EXPECT_EQ(table.at(200).footprintBytes.has_value(), c.otherUserAnswered) << c.responsibilityQuery;
        EXPECT_EQ(table.at(200).path, "");
        EXPECT_FALSE(table.at(300).cpuNanos) << "a command line is asked for";
        // The queries left waiting touch the table no more until the gate opens.
        gate->awaitWaiter();
    }
    gate->release();
    while (gate->waiting.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(ProcessTableTest, LongCommandLinesAreCut) {
    info->processes[10] = process("long", kMe, 1, "/bin/long", {"/bin/long", std::string(500, 'a')});
    install();
    auto r = ProcessTable::read(2.0).at(10);
    EXPECT_EQ(r.arguments, "/bin/long " + std::string(390, 'a') + "\xE2\x80\xA6");
}

TEST_F(ProcessTableTest, CommandLinesAreCachedPerProcessKey) {
    info->processes[100] = process("a", kMe, 10, "/bin/a", {"a"});
    info->processes[101] = process("b", kMe, 11, "/bin/b", {"b"});
    install();
    ProcessTable::read(2.0);
    EXPECT_EQ(info->commandLineQueries.load(), 2);
    EXPECT_EQ(info->basicsQueries.load(), 2);
    EXPECT_EQ(ProcessTable::detailsCacheSize(), 2u);

    // Same processes: only the kernel record, which carries the usage, is read again.
    info->processes[100].usage->cpuNanos = 9000;
    auto again = ProcessTable::read(2.0);
    EXPECT_EQ(info->commandLineQueries.load(), 2);
    EXPECT_EQ(info->basicsQueries.load(), 4);
    EXPECT_EQ(again.at(100).cpuNanos, 9000u);
    EXPECT_EQ(again.at(100).arguments, "a");

    // Pid 100 reused by a new process (another start time), pid 101 ended: a new key is asked,
    // and the ended process leaves the cache.
    info->processes[100] = process("c", kMe, 99, "/bin/c", {"c", "--new"});
    info->processes.erase(101);
    auto reused = ProcessTable::read(2.0);
    EXPECT_EQ(info->commandLineQueries.load(), 3);
    EXPECT_EQ(reused.at(100).arguments, "c --new");
    EXPECT_EQ(ProcessTable::detailsCacheSize(), 1u);

    // A single reading neither reads nor fills the cache.
    auto single = ProcessTable::reading(100);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->name, "c");
    EXPECT_EQ(info->commandLineQueries.load(), 4);
    EXPECT_EQ(ProcessTable::detailsCacheSize(), 1u);
    EXPECT_FALSE(ProcessTable::reading(12345));
}

// Read between its fork and its exec, a process still runs the program that started it; once it
// runs its own, the kernel names it after that, and what was asked before is asked again.
TEST_F(ProcessTableTest, AProcessThatStartsAnotherProgramIsAskedAgain) {
    const std::string sketcher = "/Applications/Sketcher.app/Contents/MacOS/Sketcher";
    info->processes[100] = process("launcher", kMe, 10, "/opt/launcher", {"launcher"});
    install();
    EXPECT_EQ(ProcessTable::read(2.0).at(100).path, "/opt/launcher");
    info->processes[100] = process("Sketcher", kMe, 10, sketcher, {"Sketcher", "-x"});
    auto table = ProcessTable::read(2.0);
    EXPECT_EQ(table.at(100).path, sketcher);
    EXPECT_EQ(table.at(100).arguments, "Sketcher -x");
    EXPECT_EQ(ProcessTable::details(100, kMe, 10).path, sketcher);
    // Kept again under the new name.
    const int asked = info->commandLineQueries.load();
    EXPECT_EQ(ProcessTable::read(2.0).at(100).path, sketcher);
    EXPECT_EQ(info->commandLineQueries.load(), asked);
    EXPECT_EQ(ProcessTable::detailsCacheSize(), 1u);
}

// A read that answers from the cache gives each process what a reading of it alone gives: the
// name from the program file, the usage of this read, the responsible process; with and without a
// responsibility query, for a usage that moved and one that is gone.
TEST_F(ProcessTableTest, CachedAnswersAreWhatAFreshReadingGives) {
    install();
    uint64_t start = 700;
    for (bool responsibility : {false, true}) {
        ++start;
        info->processes.clear();
        info->processes[2] = process("kthreadd", kMe, start, std::nullopt, {});
        info->processes[2].basics.kernelThread = true;
        info->processes[200] = process("root-daemon", 0, start, "/usr/sbin/daemon", {"daemon"});
        info->processes[300] =
            process("a-long-program-", kMe, start, "/opt/x/a-long-program-name", {"a", "b"});
        info->processes[301] = process("bare", kMe, start, "bare", {"bare"});
        info->processes[302] = process("noline", kMe, start, std::nullopt, {});
        info->responsibility.reset();
        if (responsibility) {
            info->responsibility = [](int32_t pid) { return pid == 300 ? 1 : pid; };
        }
        ProcessTable::read(2.0);
        const int asked = info->commandLineQueries.load();
        info->processes[300].usage->cpuNanos += 5000;
        info->processes[301].usage->footprint = 8192;
        info->processes[302].usage.reset();
        auto again = ProcessTable::read(2.0);
        EXPECT_EQ(info->commandLineQueries.load(), asked) << "the second read is answered from the cache";
        ASSERT_EQ(again.size(), info->processes.size());
        for (const auto& [pid, r] : again) {
            auto alone = ProcessTable::reading(pid);
            ASSERT_TRUE(alone) << pid;
            EXPECT_EQ(r, *alone) << pid << " responsibility " << responsibility;
        }
        EXPECT_EQ(again.at(300).name, "a-long-program-name");
        EXPECT_EQ(again.at(300).responsiblePid, responsibility ? 1 : 300);
        EXPECT_EQ(again.at(301).footprintBytes, 8192u);
        EXPECT_FALSE(again.at(302).cpuNanos);
    }
}

TEST_F(ProcessTableTest, ManyProcessesAreReadInChunks) {
    for (int32_t pid = 1; pid <= 500; ++pid) {
        info->processes[pid] = process("p", kMe, uint64_t(pid), "/bin/p" + std::to_string(pid), {"p"});
    }
    install();
    auto table = ProcessTable::read(2.0);
    ASSERT_EQ(table.size(), 500u);
    for (const auto& [pid, r] : table) {
        ASSERT_EQ(r.name, "p" + std::to_string(pid));
        ASSERT_TRUE(r.cpuNanos);
    }
}

TEST_F(ProcessTableTest, DeadlineZeroGivesKernelRecordsWhenDetailsAreLate) {
    info->processes[100] = process("slow", kMe, 10, "/bin/slow", {"slow"});
    info->beforeCommandLine = [gate = gate](int32_t) { gate->pass(); };
    install();
    auto table = ProcessTable::read(0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(100).name, "slow");
    EXPECT_EQ(table.at(100).path, "");
    EXPECT_FALSE(table.at(100).cpuNanos);
    EXPECT_EQ(table.at(100).responsiblePid, 100);
}

// A table handed back lends its entries to the next read, which shows nothing of what they held:
// processes whose details come too late have their kernel records alone.
TEST_F(ProcessTableTest, AHandedBackTableLeavesNothingInTheNextRead) {
    info->processes[100] = process("a", kMe, 10, "/bin/a", {"a", "x"});
    info->processes[101] = process("b", kMe, 10, "/usr/lib/a-program-with-a-long-name", {"b"});
    install();
    auto first = ProcessTable::read(2.0);
    ASSERT_EQ(first.at(101).name, "a-program-with-a-long-name");
    ASSERT_TRUE(first.at(100).cpuNanos);
    ProcessTable::recycle(std::move(first));

    info->processes[100] = process("c", kMe, 11, "/bin/c", {"c"});
    info->processes[101] = process("d", kMe, 11, "/bin/d", {"d"});
    info->processes[102] = process("e", kMe, 11, "/bin/e", {"e"});
    info->beforeCommandLine = [gate = gate](int32_t) { gate->pass(); };
    auto late = ProcessTable::read(0);
    ASSERT_EQ(late.size(), 3u);
    for (const auto& [pid, r] : late) {
        auto record = ProcessTable::bsdInfo(pid);
        ASSERT_TRUE(record);
        EXPECT_EQ(r, *record) << pid;
    }
}

TEST_F(ProcessTableTest, AStuckQueryIsSkippedThenMarkedThenCleared) {
    info->processes[300] = process("stuck", kMe, 10, "/bin/stuck", {"stuck"});
    info->processes[200] = process("fine", kMe, 20, "/bin/fine", {"fine"});
    blockDetailsOf(300);
    install();
    // Queries run in order within a chunk: the stuck process comes last so the other is answered.
    const std::string key = "300:10";
    const welmo::Date began = at(0);

    // The read that starts the query returns at its deadline without the stuck process's details.
    auto first = ProcessTable::read(0.2);
    EXPECT_FALSE(first.at(300).cpuNanos);
    EXPECT_TRUE(first.at(200).cpuNanos);
    gate->awaitWaiter();
    EXPECT_FALSE(marksText()); // not stuck for 5 s yet

    // Later reads leave it alone while the query runs.
    clock += 1;
    auto second = ProcessTable::read(2.0);
    EXPECT_EQ((*queriesOf)[300].load(), 1);
    EXPECT_TRUE(second.at(200).cpuNanos);
    EXPECT_TRUE(ProcessTable::hungNames().empty());

    // 5 s after the query began it counts as stuck: marked with the time it began.
    clock += 5;
    ProcessTable::read(2.0);
    auto marks = WelmoStore::load<std::map<std::string, WelmoStore::HungMark>>(marksPath());
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 1u);
    EXPECT_EQ(marks->at(key).name, "stuck");
    EXPECT_EQ(marks->at(key).since, welmo::wholeSeconds(began));
    EXPECT_EQ(ProcessTable::hungNames(), (std::map<std::string, std::string>{{key, "stuck"}}));
    EXPECT_EQ((*queriesOf)[300].load(), 1);

    // While it stays stuck, the unchanged file is rewritten at most once a minute.
    ino_t written = marksInode();
    clock += 30;
    ProcessTable::read(2.0);
    EXPECT_EQ(marksInode(), written);
    clock += 31;
    ProcessTable::read(2.0);
    EXPECT_NE(marksInode(), written);
    written = marksInode();

    // The query comes back; the fresh mark still holds the process back in a short-lived program.
    gate->release();
    while (gate->waiting.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The finished query leaves the in-flight table just after it passes the gate.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         ProcessTable::queriesInFlight() > 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the query never finished";
        std::this_thread::yield();
    }
    clock += 5;
    auto held = ProcessTable::read(2.0);
    EXPECT_FALSE(held.at(300).cpuNanos); // not asked: kernel record only
    EXPECT_EQ(held.at(300).path, "");
    EXPECT_TRUE(held.at(200).cpuNanos);
    EXPECT_EQ(marksInode(), written);
    EXPECT_EQ(ProcessTable::hungNames().size(), 1u);

    // A long-running program asks again after 120 s; details back in time clear the mark.
    ProcessTable::longRunningCaller = true;
    clock += 120;
    auto cleared = ProcessTable::read(2.0);
    EXPECT_EQ((*queriesOf)[300].load(), 1); // the command line came back with the first query
    EXPECT_TRUE(cleared.at(300).cpuNanos);
    EXPECT_EQ(cleared.at(300).path, "/bin/stuck");
    EXPECT_EQ(marksText(), "{}");
    EXPECT_TRUE(ProcessTable::hungNames().empty());
}

TEST_F(ProcessTableTest, AnUnchangedMarkWaitsAFullMinuteFromTheMomentOfTheLastWrite) {
    // A start time of its own, so no earlier test left its details in the cache.
    info->processes[300] = process("stuck", kMe, 77, "/bin/stuck", {"stuck"});
    blockDetailsOf(300);
    install();
    // A clock with milliseconds: the minute counts from the write itself, not from its whole second.
    auto ms = std::make_shared<std::atomic<int64_t>>(clock.load() * 1000);
    ProcessTable::setClockForTesting([ms] { return welmo::Date(std::chrono::milliseconds(ms->load())); });

    ProcessTable::read(0.2);
    gate->awaitWaiter();
    *ms += 5'700;
    ProcessTable::read(2.0);
    ino_t written = marksInode();
    ASSERT_NE(written, 0u);

    *ms += 59'800; // 59.8 s after the write
    ProcessTable::read(2.0);
    EXPECT_EQ(marksInode(), written);
    *ms += 300; // 60.1 s
    ProcessTable::read(2.0);
    EXPECT_NE(marksInode(), written);
}

TEST_F(ProcessTableTest, MarksOfOtherProgramsHoldByAgeAndCaller) {
    info->processes[100] = process("held", kMe, 10, "/bin/held", {"held"});
    install();
    struct Case {
        bool longRunning;
        int64_t age;
        bool skipped;
        bool rewritten;
    };
    const Case cases[] = {
        {false, 1000, true, false},   {false, 1799, true, false},
        {false, 1800, false, false},                            // too old: ignored, the file left alone
        {true, 100, true, false},     {true, 130, false, true}, // asked again; details back, so the mark goes
        {false, -3600, false, false},                           // dated in the future: ignored
        {true, -10, false, false},
    };
    for (const auto& c : cases) {
        writeMarks({{"100:10", {"held", at(-c.age)}}});
        ino_t before = marksInode();
        ProcessTable::longRunningCaller = c.longRunning;
        auto r = ProcessTable::read(2.0).at(100);
        EXPECT_EQ(!r.cpuNanos.has_value(), c.skipped) << c.longRunning << " " << c.age;
        EXPECT_EQ(marksInode() != before, c.rewritten) << c.longRunning << " " << c.age;
        EXPECT_EQ(ProcessTable::hungNames().size(), c.skipped ? 1u : 0u) << c.longRunning << " " << c.age;
        clock += 10'000;
    }
}

TEST_F(ProcessTableTest, MarksOfEndedProcessesAndBadFilesAreIgnored) {
    info->processes[100] = process("alive", kMe, 10, "/bin/alive", {"alive"});
    install();
    // Pid 100 with another start time is another process: its old mark does not hold.
    writeMarks({{"100:9", {"old", at(-10)}}, {"555:1", {"gone", at(-10)}}});
    std::string before = *marksText();
    EXPECT_TRUE(ProcessTable::read(2.0).at(100).cpuNanos);
    EXPECT_EQ(marksText(), before);
    EXPECT_TRUE(ProcessTable::hungNames().empty());

    for (const char* bad :
         {"not json", "[]", R"({"100:10":{"name":"x"}})", R"({"100:10":{"name":"x","since":"soon"}})"}) {
        platform::writeFileAtomically(marksPath(), bad);
        EXPECT_TRUE(ProcessTable::read(2.0).at(100).cpuNanos) << bad;
        EXPECT_EQ(marksText(), bad);
    }
}
