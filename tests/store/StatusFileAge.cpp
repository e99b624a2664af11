/*
 * Tests the status file's life: how the sample's age against a given now decides whether
 * readStatus returns it, which figures make a file be refused, how it is written and read back
 * byte for byte, how damaged files read as missing, and how isAppRunning falls back on walking
 * processes once the file is stale. Before each test the fixture points the store at a fresh
 * temporary folder. writeAged stamps busyMachine's sample with kNow less a whole number of
 * seconds. The probe helper fakes the process listing with a pid list and a reader for each pid,
 * and can count the records it read.
 */
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace welmo;

using namespace test_snapshots;
using platform::fake::TempDir;

namespace {

class StatusFileTest : public ::testing::Test {
  protected:
    void SetUp() override { WelmoStore::setDirectory(tmp / "store"); }
    // A status file whose sample was taken `age` seconds before kNow.
    void writeAged(double age) {
        auto s = busyMachine();
        // The int64_t cast drops any fraction, so an age of 20.9 is written as 20 seconds old.
        s.metrics.timestamp = kNow - std::chrono::seconds(int64_t(age));
        WelmoStore::writeStatus(s);
    }
    // A fixed now passed to every read, so no result depends on the wall clock.
    static inline const welmo::Date kNow = at("2026-12-12T13:05:00Z");
    TempDir tmp;
};

// The listing always ends with pid 99999, which none of the probes below list, so the reader
// answers it with nullopt and every walk meets a process that vanished between listing and
// reading.
WelmoStore::ProcessProbe probe(std::vector<ProcessReading> processes, uint32_t uid, int* asked = nullptr) {
    return {[processes] {
                std::vector<int32_t> pids;
                for (const auto& p : processes) {
                    pids.push_back(p.pid);
                }
                pids.push_back(99999); // gone before its record was read
                return pids;
            },
            [processes, asked](int32_t pid) -> std::optional<ProcessReading> {
                // Counts the records read; null when a test does not ask.
                if (asked) {
                    ++*asked;
                }
                for (const auto& p : processes) {
                    if (p.pid == pid) {
                        return p;
                    }
                }
                return std::nullopt;
            },
            uid};
}

// A process record with only pid, uid and name set.
ProcessReading running(int32_t pid, uint32_t uid, std::string name) {
    ProcessReading r;
    r.pid = pid;
    r.uid = uid;
    r.name = std::move(name);
    return r;
}

} // namespace

TEST_F(StatusFileTest, TwentySecondsOldIsReadTwentyOneIsNot) {
    writeAged(20);
    // The age limit is inclusive: 20 seconds old passes a limit of 20, while 21 seconds old fails
    // it and passes a limit of 21.
    EXPECT_TRUE(WelmoStore::readStatus(20, kNow));
    int asked = 0;
    // The probe lists no processes, so true can come only from the fresh file, and asked staying
    // at 0 shows that no record was read.
    EXPECT_TRUE(WelmoStore::isAppRunning(probe({}, 1000, &asked), kNow));
    EXPECT_EQ(asked, 0); // a fresh file costs no process walk
    writeAged(21);
    EXPECT_FALSE(WelmoStore::readStatus(20, kNow));
    EXPECT_TRUE(WelmoStore::readStatus(21, kNow));
}

TEST_F(StatusFileTest, FutureTimestampAndNaNAge) {
    // A little ahead is rounding; far ahead is a clock stepped back, and the writer may be long gone.
    const std::pair<double, bool> rows[] = {{-1, true}, {-5, true}, {-6, false}, {-3600, false}};
    for (auto [age, fresh] : rows) {
        writeAged(age);
        EXPECT_EQ(WelmoStore::readStatus(0, kNow).has_value(), fresh) << age;
        EXPECT_EQ(WelmoStore::readStatus(1e9, kNow).has_value(), fresh) << age;
        // With no process to find, isAppRunning answers the same as the file's freshness.
        EXPECT_EQ(WelmoStore::isAppRunning(probe({}, 1000), kNow), fresh) << age;
    }
    writeAged(0);
    // A NaN limit refuses even a file of age zero.
    EXPECT_FALSE(WelmoStore::readStatus(std::nan(""), kNow));
}

TEST_F(StatusFileTest, FiguresOutsideTheirMeaningRefuseTheFile) {
    using Change = std::function<void(WelmoSnapshot&)>;
    // These wrap a change to the sensor report or to its battery; battery puts in a fresh Battery
    // first so the change has one to edit, and withSensors relies on busyMachine having set the
    // report.
    auto withSensors = [](std::function<void(SensorReport&)> f) {
        return [f](WelmoSnapshot& s) { f(*s.sensors); };
    };
    auto battery = [](std::function<void(SensorReport::Battery&)> f) {
        return [f](WelmoSnapshot& s) {
            s.sensors->battery = SensorReport::Battery{};
            f(*s.sensors->battery);
        };
    };
    // Each row names a change to busyMachine's snapshot and whether the file is still read after
    // it. The edges shown: health 0 and 100 pass while -1 and 1000000 fail, recommended jobs 0
    // passes but build threads 0 fails, and a parent pid of 0 passes while a pid of 0 fails.
    const std::vector<std::tuple<const char*, Change, bool>> rows = {
        {"health 1000000", [](WelmoSnapshot& s) { s.health->score = 1000000; }, false},
        {"health -1", [](WelmoSnapshot& s) { s.health->score = -1; }, false},
        {"health 0", [](WelmoSnapshot& s) { s.health->score = 0; }, true},
        {"health 100", [](WelmoSnapshot& s) { s.health->score = 100; }, true},
        {"deduction 101", [](WelmoSnapshot& s) { s.health->deductions[0].points = 101; }, false},
        {"usage 2^63", [](WelmoSnapshot& s) { s.metrics.cpu.usage = 9223372036854775808.0; }, false},
        {"usage -0.1", [](WelmoSnapshot& s) { s.metrics.cpu.usage = -0.1; }, false},
        {"usage 1", [](WelmoSnapshot& s) { s.metrics.cpu.usage = 1; }, true},
        {"cores -1", [](WelmoSnapshot& s) { s.metrics.cpu.logicalCores = -1; }, false},
        {"free cores 1e300", [](WelmoSnapshot& s) { s.metrics.cpu.freeCores = 1e300; }, false},
        {"load -1", [](WelmoSnapshot& s) { s.metrics.cpu.loadAverage5m = -1; }, false},
        {"sample 0 s", [](WelmoSnapshot& s) { s.metrics.sampleSeconds = 0; }, false},
        {"memory 2^63", [](WelmoSnapshot& s) { s.metrics.memory.usedBytes = uint64_t(1) << 63; }, false},
        {"swap-outs -1/s", [](WelmoSnapshot& s) { s.metrics.memory.swapOutsPerSecond = -1; }, false},
        {"disk free -1", [](WelmoSnapshot& s) { s.metrics.volumes[1].freeBytes = -1; }, false},
        {"jobs -2^31", [](WelmoSnapshot& s) { s.assessment.recommendedParallelJobs = INT32_MIN; }, false},
        {"jobs 0", [](WelmoSnapshot& s) { s.assessment.recommendedParallelJobs = 0; }, true},
        {"jobs 2^40", [](WelmoSnapshot& s) { s.assessment.recommendedParallelJobs = int64_t(1) << 40; },
         false},
        {"build threads 0", [](WelmoSnapshot& s) { s.assessment.recommendedBuildThreads = 0; }, false},
        {"process pid 0",
         [](WelmoSnapshot& s) { s.processes = {test_snapshots::sample(0, "x", ProcessCategory::system)}; },
         false},
        {"process ppid 0",
         [](WelmoSnapshot& s) {
             s.processes = {test_snapshots::sample(1, "init", ProcessCategory::system)};
             s.processes[0].ppid = 0;
         },
         true},
        {"process cpu -5%",
         [](WelmoSnapshot& s) {
             s.processes = {test_snapshots::sample(9, "x", ProcessCategory::system, -5)};
         },
         false},
        {"ai task agent pid -1",
         [](WelmoSnapshot& s) {
             s.aiTasks = {test_snapshots::sample(9, "x", ProcessCategory::aiTask)};
             s.aiTasks[0].agentPid = -1;
         },
         false},
        {"app without main process",
         [](WelmoSnapshot& s) {
             s.apps = {AppGroup{}};
             s.apps[0].processCount = 2;
         },
         true},
        {"app count -1",
         [](WelmoSnapshot& s) {
             s.apps = {AppGroup{}};
             s.apps[0].processCount = -1;
         },
         false},
        {"zombies -1", [](WelmoSnapshot& s) { s.zombies->count = -1; }, false},
        {"long cpu minutes -1",
         [](WelmoSnapshot& s) {
             s.longCPU = {test_snapshots::longRunning(9, "x", ProcessCategory::system, 95, -1)};
         },
         false},
        {"cpu 1e6 degrees", withSensors([](SensorReport& r) { r.cpuCelsius = 1e6; }), false},
        {"cpu -300 degrees", withSensors([](SensorReport& r) { r.cpuCelsius = -300; }), false},
        {"gpu 101%", withSensors([](SensorReport& r) { r.gpuPercent = 101; }), false},
        {"fan -1 rpm", withSensors([](SensorReport& r) {
             r.fans = {FanInfo{0, -1}};
         }),
         false},
        {"disk reads -1/s", withSensors([](SensorReport& r) { r.diskReadBytesPerSec = -1; }), false},
        {"battery 101%", battery([](SensorReport::Battery& b) { b.percent = 101; }), false},
        {"battery health -1%", battery([](SensorReport::Battery& b) { b.healthPercent = -1; }), false},
        {"battery 100%", battery([](SensorReport::Battery& b) { b.percent = 100; }), true},
    };
    // Each row starts again from busyMachine stamped kNow, so only that row's change can make
    // readStatus(5) refuse; the write's own result is not checked.
    for (const auto& [what, change, sound] : rows) {
        auto s = busyMachine();
        s.metrics.timestamp = kNow;
        change(s);
        WelmoStore::writeStatus(s);
        EXPECT_EQ(WelmoStore::readStatus(5, kNow).has_value(), sound) << what;
    }
}

TEST_F(StatusFileTest, WrittenWholeSortedAndReadBack) {
    writeAged(0);
    auto text = platform::readFile(WelmoStore::path("status.json"));
    ASSERT_TRUE(text);
    // The text starts with aiTasks, then apps, then assessment: the keys come sorted, and the
    // whole file is one line with no newline.
    EXPECT_EQ(text->rfind(R"({"aiTasks":[],"apps":[],"assessment":{)", 0), 0u);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    auto back = WelmoStore::readStatus(5, kNow);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->metrics, busyMachine().metrics);
    // Writing back what was read gives the same bytes, so the encoding depends only on the
    // content.
    WelmoStore::writeStatus(*back);
    EXPECT_EQ(platform::readFile(WelmoStore::path("status.json")), text); // byte for byte
}

TEST_F(StatusFileTest, DamagedFilesCountAsMissing) {
    // With no file at all nothing is returned, even under a huge age limit.
    EXPECT_FALSE(WelmoStore::readStatus(1e9, kNow)); // none at all
    writeAged(0);
    auto text = *platform::readFile(WelmoStore::path("status.json"));
    auto fraction = text;
    // Adds a fraction of a second to the timestamp, which alone makes the file be refused.
    fraction.replace(fraction.find("13:05:00Z"), 9, "13:05:00.900Z");
    // Past the clock's range: it once overflowed into a date that read as fresh.
    auto farFuture = text;
    // Overwrites only the four year digits 2026, leaving the rest of the date as it was; the same
    // is done with 1700 below.
    farFuture.replace(farFuture.find("2026-12-12T13:05:00Z"), 4, "2611");
    // Old enough that its age overflowed the clock's difference into a date in the future.
    auto farPast = text;
    farPast.replace(farPast.find("2026-12-12T13:05:00Z"), 4, "1700");
    auto noApps = text;
    // Drops the apps key with its empty list and comma, so a required key is missing.
    noApps.replace(noApps.find(R"("apps":[],)"), 10, "");
    // A file nested deeper than any reader takes, even under a key no record reads.
    auto deep = text;
    // Inserts the key right after the opening brace, with 600 brackets opened and then closed.
    deep.insert(1, "\"extra\":" + std::string(600, '[') + std::string(600, ']') + ",");
    // A lone brace and an empty text join the cases; each goes in atomically under the limit 1e9,
    // so only the damage can make readStatus refuse it.
    for (const auto& bad : {fraction, farFuture, farPast, noApps, deep, std::string("{"), std::string()}) {
        platform::writeFileAtomically(WelmoStore::path("status.json"), bad);
        EXPECT_FALSE(WelmoStore::readStatus(1e9, kNow)) << bad.substr(0, 80);
    }
}

TEST_F(StatusFileTest, StaleFileFallsBackOnTheOwnersProcess) {
    // Sixty seconds old, so isAppRunning has to look at the processes.
    writeAged(60);
    EXPECT_TRUE(WelmoStore::isAppRunning(
        probe({running(10, 1000, "bash"), running(11, 1000, "Tovik Welmo")}, 1000), kNow));
    // Another uid's process does not count, and neither does a name that differs only in case.
    EXPECT_FALSE(WelmoStore::isAppRunning(probe({running(11, 1001, "Tovik Welmo")}, 1000), kNow));
    EXPECT_FALSE(WelmoStore::isAppRunning(probe({running(11, 1000, "tovik welmo")}, 1000), kNow));
}

TEST_F(StatusFileTest, NoFileNoProcessSaysNoAndCreatesNothing) {
    // With no status file and no matching process the answer is no, and asking does not create the
    // store folder.
    EXPECT_FALSE(WelmoStore::isAppRunning(probe({running(10, 1000, "bash")}, 1000), kNow));
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));
}

TEST_F(StatusFileTest, AWriteThatFailsSaysWhy) {
    // Root may write anywhere: a file where a folder must be stops everyone.
    ASSERT_TRUE(platform::writeFileAtomically(tmp / "blocked", "x"));
    struct Case {
        std::string folder;
        std::string says;
    } cases[] = {
        {tmp / "blocked/store", "could not be made: Not a directory"},
        {tmp / "blocked", "could not be made: Not a directory"},
    };
    for (const auto& c : cases) {
        WelmoStore::setDirectory(c.folder);
        auto problem = WelmoStore::writeStatus(busyMachine());
        ASSERT_TRUE(problem) << c.folder;
        EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
        EXPECT_NE(problem->find(c.folder), std::string::npos) << *problem;
    }
    // Back to a folder that can be made, the write reports no problem.
    WelmoStore::setDirectory(tmp / "store");
    EXPECT_EQ(WelmoStore::writeStatus(busyMachine()), std::nullopt);
}

// Once the folder is known the status goes straight into it; a folder removed meanwhile (a user
// clearing their data) is made again, private, by the next write, and a folder that cannot be made
// again is said so.
TEST_F(StatusFileTest, AFolderRemovedWhileRunningIsMadeAgain) {
    // The first write leaves the folder known usable; remove_all then takes it away behind the
    // store.
    ASSERT_EQ(WelmoStore::writeStatus(busyMachine()), std::nullopt);
    ASSERT_TRUE(WelmoStore::folderKnownUsable());
    std::filesystem::remove_all(WelmoStore::directory());
    ASSERT_FALSE(platform::pathExists(WelmoStore::directory()));
    EXPECT_EQ(WelmoStore::writeStatus(busyMachine()), std::nullopt);
    EXPECT_TRUE(WelmoStore::readStatus(1e9, kNow));
    struct stat st {};
    ASSERT_EQ(::stat(WelmoStore::directory().c_str(), &st), 0);
    // Compares with 07777, so the setuid, setgid and sticky bits must be clear as well as group
    // and other access.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A file in the folder's place: nothing written, and why.
    std::filesystem::remove_all(WelmoStore::directory());
    // A plain file now takes the folder's path, so the next write cannot make the folder.
    ASSERT_TRUE(platform::writeFileAtomically(WelmoStore::directory(), "x"));
    auto problem = WelmoStore::writeStatus(busyMachine());
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("could not be made"), std::string::npos) << *problem;
}

// The file and its spare take turns under the name: a reader that opened the file keeps reading
// the snapshot it opened, whole, however many samples are written meanwhile.
TEST_F(StatusFileTest, AReaderHoldingTheFileReadsItsWholeSnapshotAcrossLaterWrites) {
    // Two writes go before the open, so the reader holds the 20-second file while the later writes
    // run.
    writeAged(30);
    writeAged(20);
    const int held = ::open(WelmoStore::path("status.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::string buffer;
    // After each later write readStatus by name sees that write's age, while the held descriptor,
    // read from its start into the same buffer, still gives the 20-second sample.
    for (double age : {10.0, 5.0, 0.0}) {
        writeAged(age);
        auto now = WelmoStore::readStatus(1e9, kNow);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->metrics.timestamp, kNow - std::chrono::seconds(int64_t(age)));
        auto bytes = platform::readOpened(held, buffer, {.fromStart = true});
        ASSERT_TRUE(bytes);
        auto old = WelmoStore::judgeStatus(*bytes, 1e9, kNow);
        ASSERT_TRUE(old) << age;
        EXPECT_EQ(old->metrics.timestamp, kNow - std::chrono::seconds(20));
    }
    ::close(held);
}

// Tests and --store point the store elsewhere: the next status goes there, and the folder left
// keeps its last status file and nothing else.
TEST_F(StatusFileTest, TheStatusFileFollowsTheStoreWhenItMoves) {
    writeAged(10);
    writeAged(5);
    WelmoStore::setDirectory(tmp / "other");
    writeAged(0);
    // Two writes in the new folder; only the old folder's contents are checked.
    writeAged(0);
    EXPECT_TRUE(WelmoStore::readStatus(1, kNow));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "store")) {
        left.push_back(e.path().filename().string());
    }
    // The old folder keeps status.json and nothing beside it.
    EXPECT_EQ(left, std::vector<std::string>{"status.json"});
    WelmoStore::setDirectory(tmp / "store");
    // Back in the old folder its last status is still the 5-second one, so a limit of 5 reads it
    // and 4 does not.
    EXPECT_TRUE(WelmoStore::readStatus(5, kNow));
    EXPECT_FALSE(WelmoStore::readStatus(4, kNow));
}
