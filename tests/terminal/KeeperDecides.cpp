// The session-host keeper on stand-ins: when it replaces, captures, logs, connects and restores.
#include "Tovik_Welmo/terminal/model/TermHostKeeper.hpp"

#include <deque>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Holds posted work until runAll. That drains the queue front first, so work posted while it runs
// also runs in the same call.
class ManualQueue final : public Executor {
  public:
    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    void runAll() {
        while (!work_.empty()) {
            auto w = std::move(work_.front());
            work_.pop_front();
            w();
        }
    }

  private:
    std::deque<std::function<void()>> work_;
};

struct World {
    std::string applicationPath = "/home/me/build/tovik-welmo";
    std::optional<std::string> variable;
    bool remote = false;
    bool layout = false;
    bool saved = false;
    std::optional<TermHostLauncher::ProbeResult> probe;
    bool captureWorks = true;
    // The first stopped pid, 4242, is the one the logged action carries.
    std::vector<int32_t> stopped = {4242};
    std::string own = "2.0 (60)";

    std::vector<std::string> log; // what happened, in order
    std::vector<WelmoStore::Action> actions;
    ManualQueue background;
    ManualQueue main;
    std::unique_ptr<TermHostKeeper> keeper;

    // Every service reads the World's fields when it is called, so a test can change a field
    // between two checks on the same keeper.
    TermHostKeeper& make() {
        TermHostKeeperServices s;
        s.applicationPath = [this] { return applicationPath; };
        s.homeFolder = [] { return std::string("/home/me"); };
        s.environment = [this](const std::string& name) {
            // Only the TOVIK_HOST_KEEPER variable can have a value, and only when variable is set.
            return name == "TOVIK_HOST_KEEPER" ? variable : std::nullopt;
        };
        s.remoteEnabled = [this] { return remote; };
        s.layoutHasWindows = [this] { return layout; };
        s.socketPath = [] { return std::string("/s/term.sock"); };
        // Probe, capture and stop log their limit cut to an int, so a limit of 3 seconds appears
        // as "probe 3".
        s.probe = [this](const std::string&, double limit) {
            log.push_back("probe " + std::to_string(int(limit)));
            return probe;
        };
        s.capture = [this](const std::string&, double limit) {
            log.push_back("capture " + std::to_string(int(limit)));
            return captureWorks;
        };
        s.stopHosts = [this](double limit) {
            log.push_back("stop " + std::to_string(int(limit)));
            return stopped;
        };
        s.hasSavedSessions = [this] { return saved; };
        s.ownVersion = [this] { return own; };
        s.appendAction = [this](const WelmoStore::Action& a) {
            log.push_back("log");
            actions.push_back(a);
        };
        s.now = [] { return Clock::time_point(std::chrono::seconds(1'800'000'000)); };
        s.connect = [this](bool restore) { log.push_back(restore ? "connect+restore" : "connect"); };
        s.background = &background;
        s.mainQueue = &main;
        keeper = std::make_unique<TermHostKeeper>(std::move(s));
        return *keeper;
    }
    // The keeper is made once, so its state lasts across checks. Each check then runs the
    // background queue and then the main queue.
    void check() {
        if (!keeper) {
            make();
        }
        keeper->check();
        background.runAll();
        main.runAll();
    }
};

// Builds a probe answer from a version, a session count and the names of programs running in the
// foreground.
TermHostLauncher::ProbeResult answer(std::optional<std::string> version, int64_t sessions,
                                     std::vector<std::string> foreground = {}) {
    return {std::move(version), sessions, std::move(foreground)};
}

} // namespace

TEST(Keeper, OnlyAnInstalledCopyOrTheExactVariableKeepsTheHost) {
    struct Case {
        const char* path;
        std::optional<std::string> variable;
        bool keep;
    };
    const Case cases[] = {
        {"/Applications/Tovik Welmo.app/Contents/MacOS/Tovik Welmo", std::nullopt, true},
        {"/home/me/Applications/Tovik Welmo.app/x", std::nullopt, true},
        {"/usr/bin/tovik-welmo", std::nullopt, true},
        {"/opt/tovik-welmo/bin/tovik-welmo", std::nullopt, true},
        {"/home/me/.local/bin/tovik-welmo", std::nullopt, true},
        {"/home/me/build/tools/tovwelmo/tovik-welmo", std::nullopt, false},
        {"/home/me/build/tools/tovwelmo/tovik-welmo", std::string("1"), true},
        {"/home/me/build/tools/tovwelmo/tovik-welmo", std::string("yes"), false},
        {"/home/meek/.local/bin/tovik-welmo", std::nullopt, false},
        {"/media/disk/Applications/x", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Only the folders listed as keeping qualify, with the home ones counted under /home/me
        // but not /home/meek. A build copy keeps the host only when the variable is exactly "1".
        EXPECT_EQ(TermHostKeeper::keepsHost(c.path, "/home/me", c.variable), c.keep) << c.path;
    }
}

TEST(Keeper, ABuildFolderCopyDoesNothingUnlessRemoteAccessNeedsTheHost) {
    World w;
    w.layout = true;
    w.saved = true;
    // A build-folder copy without the variable neither probes nor connects, even with a layout and
    // saved sessions.
    w.check();
    EXPECT_TRUE(w.log.empty());
    w.remote = true;
    w.check();
    // With remote access on, it connects without probing.
    EXPECT_EQ(w.log, std::vector<std::string>{"connect"});
}

TEST(Keeper, ReplacesAHostOfAnotherVersionAndLogsIt) {
    struct Case {
        const char* name;
        std::optional<TermHostLauncher::ProbeResult> probe;
        bool captureWorks;
        std::vector<std::string> log;
        // An empty detail means the case must log no action.
        std::string detail; // empty: no log entry
    };
    const Case cases[] = {
        {"no host answers", std::nullopt, true, {"probe 3"}, ""},
        {"same version", answer(std::string("2.0 (60)"), 3), true, {"probe 3", "connect"}, ""},
        {"old with sessions: captured first",
         answer(std::string("1.9 (48)"), 3),
         true,
         {"probe 3", "capture 8", "stop 5", "log", "connect"},
         "1.9 (48) → 2.0 (60) · 3"},
        {"old without sessions: no capture",
         answer(std::string("1.9 (48)"), 0),
         true,
         {"probe 3", "stop 5", "log", "connect"},
         "1.9 (48) → 2.0 (60)"},
        {"one that saves its own sessions",
         answer(std::string("1.9.9 (55)"), 2),
         true,
         {"probe 3", "stop 5", "log", "connect"},
         "1.9.9 (55) → 2.0 (60) · 2"},
        {"no version reported",
         answer(std::nullopt, 0),
         true,
         {"probe 3", "stop 5", "log", "connect"},
         "< 1.9.7 → 2.0 (60)"},
        {"a failed capture leaves the host",
         answer(std::string("1.9 (48)"), 1),
         false,
         {"probe 3", "capture 8"},
         ""},
        // Stopping the host would end an editor or a build running there: wait for the next check.
        {"a program runs in a session", answer(std::string("1.9 (50)"), 2, {"vim"}), true, {"probe 3"}, ""},
    };
    // Traced cases: a same-version host is only connected. An older host with sessions is captured
    // with limit 8 before it is stopped with limit 5. Without sessions, for 1.9.9 (55), or with no
    // version, the capture is skipped. A failed capture or a foreground program ends the check
    // right after that step.
    for (const auto& c : cases) {
        World w;
        w.variable = "1";
        w.probe = c.probe;
        w.captureWorks = c.captureWorks;
        // "same version" connects because saved sessions exist.
        w.saved = std::string(c.name) == "same version";
        w.check();
        EXPECT_EQ(w.log, c.log) << c.name;
        if (c.detail.empty()) {
            EXPECT_TRUE(w.actions.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(w.actions.size(), 1u) << c.name;
        const auto& a = w.actions[0];
        // Each replacement is logged with the same actor, kind and name, and with the first
        // stopped pid.
        EXPECT_EQ(a.actor, "welmo");
        EXPECT_EQ(a.kind, "term_host_restart");
        EXPECT_EQ(a.pid, 4242);
        EXPECT_EQ(a.name, "tovwelmo term-host");
        EXPECT_EQ(a.detail, c.detail) << c.name;
    }
    World none;
    none.variable = "1";
    none.probe = answer(std::string("1.9 (48)"), 0);
    // When stopping reports no pid, the action is still logged, with pid 0.
    none.stopped.clear();
    none.check();
    ASSERT_EQ(none.actions.size(), 1u);
    EXPECT_EQ(none.actions[0].pid, 0);
}

TEST(Keeper, OnlyTheFirstCheckRestoresTheWindows) {
    World w;
    w.applicationPath = "/usr/bin/tovik-welmo";
    w.layout = true;
    w.probe = answer(std::string("2.0 (60)"), 1);
    // The installed copy keeps the host. The first check with windows in the layout connects and
    // restores them.
    w.check();
    EXPECT_EQ(w.log.back(), "connect+restore");
    w.check();
    // The second check on the same keeper only probes.
    EXPECT_EQ(w.log.back(), "probe 3");

    World busy;
    busy.applicationPath = "/usr/bin/tovik-welmo";
    busy.probe = answer(std::string("1.0 (40)"), 2, {"vim"});
    // A foreground program blocks the replacement, so no action is logged.
    busy.check();
    EXPECT_TRUE(busy.actions.empty());
    // The next check, once the program ended, replaces the host.
    busy.probe = answer(std::string("1.0 (40)"), 2);
    busy.check();
    EXPECT_EQ(busy.actions.size(), 1u);
}
