/*
 * Checks how the request steps quit programs: only processes running from the named bundle are
 * signalled, never system or home folders or the processes this program is spared, and a refused
 * pid is logged but not watched. A polite quit sends SIGTERM and queues a watch; if the watch
 * reports the program still running, an ignored-quit banner with a beep is raised, which clears
 * when the program ends or a forced quit sends SIGKILL. Most cases use fake apps and held
 * background work; the last one runs a real shell that ignores SIGTERM, with real threads and
 * waits.
 */
#include "core/ai/QuitPlan.hpp"
#include "core/disk/DiskScan.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/StartedChild.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace welmo;
using namespace welmo::testing_requests;
using namespace std::chrono_literals;

namespace {

class OwnerQuits : public ::testing::Test, public RequestsFixture {};

// The process ignores SIGTERM by now (the shell has run its trap).
bool ignoresTerm(int32_t pid) {
    // The SigIgn line of /proc/<pid>/status holds the ignored-signal mask as 16 hex digits.
    auto status = platform::readFile("/proc/" + std::to_string(pid) + "/status");
    auto at = status ? status->find("SigIgn:\t") : std::string::npos;
    if (at == std::string::npos) {
        return false;
    }
    // at + 8 skips "SigIgn:\t"; the mask is parsed as base-16.
    unsigned long long mask = std::stoull(status->substr(at + 8, 16), nullptr, 16);
    // Signal n is bit n-1, so SIGTERM (15) is bit 14; a mask of 0000000000004000 means TERM is
    // ignored.
    return (mask >> (SIGTERM - 1)) & 1;
}

TEST_F(OwnerQuits, APidFromARequestIsSignalledOnlyWhenItRunsFromTheBundle) {
    // Another program of the owner took the pid, and another user's program runs from the bundle.
    apps->add(500, {"/usr/bin/editor"});
    apps->add(501, {"/Applications/Mail.app/Contents/MacOS/Mail", false});
    for (int32_t pid : {500, 501}) {
        auto s = QuitSuggestion::make("ai", "build",
                                      {{"Mail", "/Applications/Mail.app", std::nullopt, pid, 1, 1}});
        s.created = now;
        WelmoStore::submitQuitSuggestion(s);
        // quit() shows the filed suggestion, which must be on screen before quitApp acts on its
        // item.
        requests->quit();
        ASSERT_TRUE(monitor.suggestion());
        requests->quitApp(s.items[0]);
    }
    EXPECT_TRUE(apps->sent().empty());
    // One log line per refused pid, here two.
    EXPECT_EQ(logLines.size(), 2u);
    EXPECT_TRUE(background.work.empty()); // nothing to watch
    // The owner's action is logged either way.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"quit_app", "quit_app"}));
}

// A request names the bundle as it likes: a folder that holds the owner's other programs, or a
// process this program runs under, is never signalled, not even by a forced quit.
TEST_F(OwnerQuits, NoQuitReachesASystemOrHomeFolderOrWhatThisProgramRunsUnder) {
    auto s = services();
    // Pid 520 is spared even though its executable lies inside the bundle named in the last case.
    s.sparedPids = [] { return std::set<int32_t>{520}; };
    makeRequests(s);
    apps->add(510, {"/usr/bin/editor"});
    apps->add(511, {DiskUsage::homePath() + "/bin/tool"});
    apps->add(520, {"/Applications/Terminal.app/Contents/MacOS/Terminal"});
    struct Case {
        std::string bundle;
        int32_t pid;
    } cases[] = {{"/usr", 510},
                 {"/usr/bin", 510},
                 {"/", 510},
                 {DiskUsage::homePath(), 511},
                 {"/Applications/Terminal.app", 520}};
    // Each bundle is tried with a plain quit, a forced quit, and a forced quit from an
    // ignored-quit banner naming the same pid.
    for (const auto& c : cases) {
        for (bool force : {false, true}) {
            requests->quitRunningApp("X", c.bundle, std::nullopt, c.pid, "menu", force);
        }
        monitor.setIgnoredQuit(MonitorCore::IgnoredQuit{"X", c.bundle, std::nullopt, c.pid, "menu"});
        requests->forceQuitApp();
    }
    EXPECT_TRUE(apps->sent().empty());
    EXPECT_TRUE(background.work.empty()); // nothing to watch
}

TEST_F(OwnerQuits, TheProgramOfTheBundleIsAskedPolitelyAndWatched) {
    apps->add(600, {"/Applications/Mail.app/Contents/MacOS/Mail"});
    auto s =
        QuitSuggestion::make("ai", "build", {{"Mail", "/Applications/Mail.app", std::nullopt, 600, 1, 1}});
    s.created = now;
    WelmoStore::submitQuitSuggestion(s);
    requests->quit();
    requests->quitApp(s.items[0]);
    EXPECT_EQ(apps->sent(), (std::vector<std::pair<int32_t, int>>{{600, SIGTERM}}));
    // The single background job is the watch that waits for the program to exit.
    EXPECT_EQ(background.work.size(), 1u);
    auto log = actions();
    ASSERT_EQ(log.size(), 1u);
    // The action's detail carries the suggestion's reason.
    EXPECT_EQ(log[0].detail, "build");
    // The quit list of the stored suggestion gains the item's name.
    EXPECT_EQ(WelmoStore::quitSuggestion(s.id)->quit, std::vector<std::string>{"Mail"});
}

TEST_F(OwnerQuits, AnIgnoredQuitIsReportedAndClearsWhenTheProgramEnds) {
    bool alive = true;
    auto s = services();
    // A watch that never sees the exit; it must wait 6 seconds.
    s.waitForExit = [](int32_t, double seconds) {
        EXPECT_EQ(seconds, 6.0);
        return false;
    };
    s.isAlive = [&](int32_t) { return alive; };
    makeRequests(s);
    // Pid 700 is first reported alive through the alive flag, so the banner cannot clear yet.
    apps->add(700, {"/Applications/Mail.app/Contents/MacOS/Mail", true, false});
    requests->quitRunningApp("Mail", "/Applications/Mail.app", std::nullopt, 700, "menu", false);
    background.runAll();
    mainQueue.runReady();
    ASSERT_TRUE(monitor.ignoredQuit());
    EXPECT_EQ(monitor.ignoredQuit()->pid, 700);
    EXPECT_EQ(monitor.ignoredQuit()->detail, "menu");
    EXPECT_EQ(sound->played(), std::vector<std::string>{"beep"});
    EXPECT_EQ(kinds(), (std::vector<std::string>{"quit_app", "quit_ignored"}));
    // The quit_ignored entry is logged by welmo itself, not by the owner.
    EXPECT_EQ(actions()[1].actor, "welmo");

    // After 4 s on the main queue the banner remains while the program is reported alive; once it
    // is reported gone, the next 2 s clear it.
    mainQueue.advance(4s);
    EXPECT_TRUE(monitor.ignoredQuit());
    alive = false;
    mainQueue.advance(2s);
    EXPECT_FALSE(monitor.ignoredQuit());
}

TEST_F(OwnerQuits, AForcedQuitClearsTheBannerOfAnotherProgram) {
    // A banner for another program, pid 9, already shows.
    monitor.setIgnoredQuit(
        MonitorCore::IgnoredQuit{"Preview", "/Applications/Preview.app", std::nullopt, 9, "menu"});
    apps->add(800, {"/Applications/Mail.app/Contents/MacOS/Mail"});
    requests->quitRunningApp("Mail", "/Applications/Mail.app", std::nullopt, 800, "menu", true);
    EXPECT_FALSE(monitor.ignoredQuit());
    EXPECT_EQ(apps->sent(), (std::vector<std::pair<int32_t, int>>{{800, SIGKILL}}));
    // A forced quit's detail is prefixed with "force · ".
    EXPECT_EQ(actions()[0].detail, "force · menu");
}

TEST_F(OwnerQuits, TheSimulatorIsShutDownInsteadOfWatched) {
    auto s = services();
    std::vector<bool> forced;
    s.shutDownSimulators = [&](bool force) {
        forced.push_back(force);
        // The shutdown reports failure together with an error text.
        return std::make_pair(false, std::string("xcrun: not found"));
    };
    makeRequests(s);
    const std::string simulator = "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app";
    // Pid 0: the simulator is found by its bundle path, not by a process.
    requests->quitRunningApp("Simulator", simulator, std::nullopt, 0, "menu", false);
    ASSERT_EQ(background.work.size(), 1u); // the shutdown, no watch
    background.runAll();
    mainQueue.runReady();
    // Only the non-forced shutdown ran.
    EXPECT_EQ(forced, std::vector<bool>{false});
    EXPECT_EQ(sound->played(), std::vector<std::string>{"beep"}); // it failed
    EXPECT_EQ(kinds(), (std::vector<std::string>{"quit_app", "simulators_shutdown"}));
    EXPECT_EQ(actions()[1].detail, "xcrun: not found");
    EXPECT_EQ(actions()[1].name, "Simulator");
}

// In the table, relative or empty paths, the root, system folders, the home folder and its parent,
// and any path with "..", "//" or a trailing slash are refused; only plain absolute .app paths may
// be swept.
TEST(SweepGuard, NeverTheRootSystemFoldersOrTheHome) {
    const std::string home = "/home/owner";
    struct Case {
        const char* path;
        bool sweeps;
    } cases[] = {
        {"/", false},
        {"", false},
        {"Applications/Mail.app", false},
        {"/usr", false},
        {"/usr/bin", false},
        {"/home", false},
        {"/home/owner", false},
        {"/Applications", false},
        {"/Applications/../usr", false},
        {"/Applications//Mail.app", false},
        {"/Applications/Mail.app/", false},
        {"/Applications/Mail.app", true},
        {"/home/owner/Applications/Tool.app", true},
        {"/tmp/x/Fake.app", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundleMaySweep(c.path, home), c.sweeps) << c.path;
    }
}

// The fake tree: 100 is the given pid, running the first listed path under bash and systemd; 200
// runs the second path under sh; 300 runs from a bundle that may be swept.
TEST(SweepGuard, SparesThisProgramTheHostAndTheirAncestors) {
    auto info = std::make_shared<platform::fake::FakeProcessInfo>();
    auto add = [&](int32_t pid, int32_t ppid, const std::string& exe) {
        platform::fake::FakeProcess p;
        p.basics.ppid = ppid;
        p.commandLine = platform::ProcessCommandLine{exe, {exe}};
        info->processes[pid] = p;
    };
    add(1, 0, "/sbin/init");
    add(40, 1, "/usr/lib/systemd/systemd");
    add(50, 40, "/usr/bin/bash");
    add(100, 50, "/opt/tw/tovik-welmo");
    add(150, 40, "/usr/bin/sh");
    add(200, 150, "/opt/tw/tovwelmo");
    add(300, 40, "/tmp/x/Fake.app/Contents/MacOS/Fake");
    platform::ScopedOverride installed(platform::processInfoSlot(), info);
    auto exempt = sweepExempt(100, {"/opt/tw/tovik-welmo", "/opt/tw/tovwelmo"});
    // The result is the given pid, the process running a listed path, and every ancestor of both
    // up to 1, while 300 is left out.
    EXPECT_EQ(exempt, (std::set<int32_t>{1, 40, 50, 100, 150, 200}));
}

// A program of a bundle that ignores SIGTERM, run for real.
TEST_F(OwnerQuits, ARealProgramIgnoringTheQuitIsReportedAndForceQuitEndsIt) {
    // Real Linux apps, so signals reach real processes.
    platform::ScopedOverride realApps(platform::appsSlot(), platform::makeLinuxApps());
    namespace fs = std::filesystem;
    std::string bundle = tmp / "Stubborn.app";
    std::string macos = bundle + "/Contents/MacOS";
    fs::create_directories(macos);
    std::string exe = macos + "/Stubborn";
    // canonical copies the real shell binary rather than a link to it.
    fs::copy_file(fs::canonical("/bin/sh"), exe);
    // Owner read, write and execute, so the copy can be run.
    fs::permissions(exe, fs::perms::owner_all);
    platform::fake::StartedChild child(exe, {"Stubborn", "-c", "trap '' TERM; while :; do sleep 0.05; done"},
                                       "", {"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(child);
    const int32_t pid = child.pid();
    // Polls up to 500 × 10 ms = 5 s for the shell to have run its trap before quitting it.
    for (int i = 0; i < 500 && !ignoresTerm(pid); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ignoresTerm(pid));

    auto s = services();
    // Real detached threads and real waits, so the 6-second watch takes real time and results come
    // back through the main queue.
    s.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    s.waitForExit = [](int32_t p, double seconds) { return QuitWatch::waitForExit(p, seconds); };
    s.isAlive = [](int32_t p) { return QuitWatch::isAlive(p); };
    makeRequests(s);

    auto started = std::chrono::steady_clock::now();
    requests->quitRunningApp("Stubborn", bundle, std::nullopt, pid, "menu", false);
    // Drains the main queue every 20 ms until the banner appears, giving up after 20 s.
    while (!monitor.ignoredQuit() && std::chrono::steady_clock::now() - started < 20s) {
        mainQueue.runReady();
        std::this_thread::sleep_for(20ms);
    }
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(monitor.ignoredQuit());
    // The watch waits 6 s; 5900 ms allows for clock slack, and 15 s bounds it from above.
    EXPECT_GE(waited, 5900ms);
    EXPECT_LT(waited, 15s);
    EXPECT_EQ(monitor.ignoredQuit()->pid, pid);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"quit_app", "quit_ignored"}));
    EXPECT_EQ(actions()[1].pid, pid);
    int status = 0;
    // WNOHANG returning 0 shows the child, which this test started, is still alive after ignoring
    // SIGTERM.
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "status " << status; // still running

    requests->forceQuitApp();
    pid_t reaped = 0;
    // Reaps for up to 250 × 20 ms = 5 s after the forced quit.
    for (int i = 0; i < 250 && reaped == 0; ++i) {
        reaped = ::waitpid(pid, &status, WNOHANG);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(reaped, pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(monitor.ignoredQuit());
    auto log = actions();
    // Three actions: the polite quit, its ignored report, and the forced quit.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].kind, "quit_app");
    EXPECT_EQ(log[2].detail.rfind("force · ", 0), 0u);
    EXPECT_EQ(log[2].detail, "force · menu");
}

} // namespace
