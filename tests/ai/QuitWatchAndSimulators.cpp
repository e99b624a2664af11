// Watching a quit, and the simulators: their app, their processes, killing them and shutting them
// down through a stand-in for Xcode's command-line tools.

#include "core/ai/QuitPlan.hpp"
#include "core/ai/Simulators.hpp"
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/Signals.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/FakeSignals.hpp"
#include "platform/fake/TempDir.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using platform::fake::FakeProcess;
using platform::fake::FakeProcessInfo;
using platform::fake::FakeSignals;
using platform::fake::TempDir;

namespace {

// A process that outlives the shell starting it, so its parent is not this test and it never
// lingers as our zombie; it sleeps `seconds`.
int32_t detachedSleeper(const std::string& seconds) {
    // The sleeper's output goes to /dev/null so that it does not hold open the pipe runChild
    // reads. Only the pid printed by `echo $!` reaches r.output, and the shell exits right after
    // printing it.
    ChildSpec spec{"/bin/sh", {"-c", "sleep " + seconds + " >/dev/null 2>&1 & echo $!"}};
    auto r = runChild(spec);
    // Returns -1 when the shell fails. Callers then stop at ASSERT_GT(pid, 1), which also rejects
    // a parse of 0 or 1. std::stol reads output such as "12345\n" up to the newline.
    return r.succeeded() ? int32_t(std::stol(r.output)) : -1;
}

// Writes an executable shell script (mode 0755) into the temporary directory and returns its path.
// shutdownAll can then run the script in place of the tool, and the script's body decides its
// output, exit code or hang.
std::string script(const TempDir& tmp, const std::string& name, const std::string& body) {
    std::string path = tmp / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Builds a fake table entry adopted by pid 1 with a fixed start time. It uses `path` both as the
// executable and as argv[0], so matching by path sees the CoreSimulator location.
FakeProcess simulatorProcess(const std::string& name, const std::string& path, uint32_t uid) {
    FakeProcess p;
    p.basics.name = name;
    p.basics.ppid = 1;
    p.basics.uid = uid;
    p.basics.startTime = 1'800'000'000;
    p.commandLine = platform::ProcessCommandLine{path, {path}};
    p.usage = platform::ProcessUsage{1000, 4096};
    return p;
}

// Prefix of the simulator's runtime executables. The tests expect a process to count only when its
// path starts with this prefix exactly: the lowercase variant at pid 410 is left out.
const std::string kCore = "/Library/Developer/CoreSimulator/Volumes/iOS/usr/libexec/";

} // namespace

// Pids 0 and -1 report not alive even though they are valid kill targets for groups. Pid 1 is
// alive even where signalling it is not permitted, so existence, not permission, decides.
TEST(QuitWatch, AliveMeansExistsWhoeverOwnsIt) {
    EXPECT_FALSE(QuitWatch::isAlive(0));
    EXPECT_FALSE(QuitWatch::isAlive(-1));
    EXPECT_TRUE(QuitWatch::isAlive(int32_t(::getpid())));
    EXPECT_TRUE(QuitWatch::isAlive(1)); // another user's for all but root: it exists all the same
}

// Non-positive pids count as already gone at once. The second argument is a limit in seconds,
// possibly fractional: a 0.3 s sleeper ends within 30 s, while a 30 s sleeper is still there after
// 0.5 s, so that wait returns false.
TEST(QuitWatch, WaitEndsWhenTheProcessGoesOrAtTheDeadline) {
    EXPECT_TRUE(QuitWatch::waitForExit(0, 60));
    EXPECT_TRUE(QuitWatch::waitForExit(-5, 60));

    int32_t brief = detachedSleeper("0.3");
    ASSERT_GT(brief, 1);
    EXPECT_TRUE(QuitWatch::waitForExit(brief, 30));

    int32_t lasting = detachedSleeper("30");
    ASSERT_GT(lasting, 1);
    EXPECT_FALSE(QuitWatch::waitForExit(lasting, 0.5));
    ::kill(lasting, SIGKILL);
    // The sleeper belongs to another parent, which reaps it after SIGKILL, so the pid disappears
    // without this test waiting on it.
    EXPECT_TRUE(QuitWatch::waitForExit(lasting, 30));
}

// The comparison is exact: a trailing slash or a lowercase letter is enough to fail. Only the
// simulator app maps to the simulator shutdown plan; any other bundle is simply terminated.
TEST(Simulators, TheAppIsItsExactPath) {
    EXPECT_TRUE(
        Simulators::isSimulatorApp("/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app"));
    EXPECT_FALSE(
        Simulators::isSimulatorApp("/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app/"));
    EXPECT_FALSE(
        Simulators::isSimulatorApp("/Applications/Xcode.app/Contents/Developer/Applications/simulator.app"));
    EXPECT_EQ(QuitPlans::forBundle(Simulators::kSimulatorApp), QuitPlan::shutDownSimulators);
    EXPECT_EQ(QuitPlans::forBundle("/Applications/Notes.app"), QuitPlan::terminateApp);
}

TEST(Simulators, ProcessesOfThisUserUnderCoreSimulator) {
    ProcessTable::Table table;
    auto add = [&](int32_t pid, uint32_t uid, std::string path) {
        ProcessReading r;
        r.pid = pid;
        r.uid = uid;
        r.path = std::move(path);
        table[pid] = r;
    };
    add(900, 501, kCore + "launchd_sim");
    add(120, 501, kCore + "SpringBoard");
    add(300, 502, kCore + "SpringBoard");
    add(400, 501, "/Applications/Notes.app/Contents/MacOS/Notes");
    add(410, 501, "/Library/Developer/coresimulator/x");
    // Only uid 501's entries under the prefix are kept. Pid 300 is another user's, 400 lies
    // elsewhere and 410 differs in case. The result comes back in ascending pid order although 900
    // was added first.
    EXPECT_EQ(Simulators::simulatorProcesses(table, 501), (std::vector<int32_t>{120, 900}));
    EXPECT_EQ(Simulators::simulatorProcesses(table, 502), std::vector<int32_t>{300});
}

TEST(Simulators, KillGoesToTheLaunchDaemonsFirstAndCountsWhatIsLeft) {
    auto info = std::make_shared<FakeProcessInfo>();
    auto signals = std::make_shared<FakeSignals>();
    platform::ScopedOverride infoInstalled(platform::processInfoSlot(), info);
    platform::ScopedOverride signalsInstalled(platform::signalsSlot(), signals);
    // With nothing in the fake table, nothing is signalled and nothing is left: {0, 0}.
    EXPECT_EQ(Simulators::killProcesses(10), (std::pair<int, int>{0, 0}));

    const uint32_t me = uint32_t(::getuid());
    info->uid = me;
    info->processes[4190100] = simulatorProcess("SpringBoard", kCore + "SpringBoard", me);
    info->processes[4190200] = simulatorProcess("launchd_sim", kCore + "launchd_sim", me);
    info->processes[4190050] = simulatorProcess("backboardd", kCore + "backboardd", me);
    // Same path and name as a simulator process, but owned by another uid, so it must not be
    // signalled.
    info->processes[4190300] = simulatorProcess("SpringBoard", kCore + "SpringBoard", me + 1);
    for (int32_t pid : {4190100, 4190200, 4190050, 4190300}) {
        signals->add(pid);
    }
    // The fake table keeps listing them, so all three are still there at the end.
    EXPECT_EQ(Simulators::killProcesses(0), (std::pair<int, int>{3, 3}));
    // launchd_sim is signalled first. The remaining processes follow in ascending pid order, so
    // 4190050 comes before 4190100.
    EXPECT_EQ(signals->sent(), (std::vector<std::pair<int32_t, int>>{
                                   {4190200, SIGKILL}, {4190050, SIGKILL}, {4190100, SIGKILL}}));
}

TEST(Simulators, ShutdownReportsEachOutcomeInOneLine) {
    TempDir tmp;
    std::string called = tmp / "called";
    auto done =
        Simulators::shutdownAll(90, script(tmp, "ok", "echo \"$@\" > " + called + "; echo Shutting down"));
    EXPECT_EQ(done, (std::pair<bool, std::string>{true, "simctl shutdown all: done"}));
    EXPECT_EQ(platform::readFile(called), "simctl shutdown all\n");

    // A missing executable is reported as the tool not being available, followed by the system
    // error text.
    auto missing = Simulators::shutdownAll(90, tmp / "absent");
    EXPECT_EQ(missing,
              (std::pair<bool, std::string>{false, "xcrun not available: No such file or directory"}));

    const std::string longError(300, 'e');
    auto failed = Simulators::shutdownAll(
        90, script(tmp, "fails", "printf '\\n  %s\\n' " + longError + " >&2; exit 1"));
    EXPECT_FALSE(failed.first);
    EXPECT_EQ(failed.second, "simctl shutdown all failed: " + std::string(200, 'e'));

    // Far more than a pipe holds: drained while it runs, so the failure is reported as one.
    auto talkative =
        Simulators::shutdownAll(30, script(tmp, "talks", "head -c 1048576 /dev/zero | tr '\\0' t; exit 3"));
    EXPECT_EQ(talkative,
              (std::pair<bool, std::string>{false, "simctl shutdown all failed: " + std::string(200, 't')}));
}

TEST(Simulators, ShutdownThatHangsIsEndedAtItsLimit) {
    TempDir tmp;
    std::string pidFile = tmp / "pid";
    auto hung =
        Simulators::shutdownAll(1.5, script(tmp, "hangs", "echo $$ > " + pidFile + "; exec sleep 60"));
    // The 1.5 s limit appears as "1 s" in the message, cut to whole seconds.
    EXPECT_EQ(hung,
              (std::pair<bool, std::string>{
                  false, "simctl shutdown all did not finish in 1 s; a restart frees a hung simulator"}));
    auto pid = platform::readFile(pidFile);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(QuitWatch::waitForExit(int32_t(std::stol(*pid)), 10)); // ended, and reaped by the runner
}
