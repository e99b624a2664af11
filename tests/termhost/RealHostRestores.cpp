// The real "tovwelmo term-host" saving its sessions and a new one restoring them.

#include "RealHost.hpp"
#include "term/host/TermSessionStore.hpp"

#include <filesystem>
#include <random>

using namespace welmo;
using namespace welmo::hosttest;

namespace {

struct RealRestore : RealHost {
    // The folder the host saves sessions in, under the same data home as the socket.
    std::string folder = data + "/TovikWelmo/term-sessions";

    // Added in the constructor, before any startHost, because env is read when the host starts;
    // the tests match English banner text.
    RealRestore() { env.push_back("LANGUAGE=en"); }
    std::vector<TermSessionInfo> list(TestClient& c) {
        c.send(TermMessage{"list"});
        auto reply = c.expect("sessions");
        // An empty list when no reply came or it held no sessions.
        return reply && reply->sessions ? *reply->sessions : std::vector<TermSessionInfo>{};
    }
    std::vector<std::string> ids(const std::vector<TermSessionInfo>& sessions) {
        std::vector<std::string> out;
        for (const auto& s : sessions) {
            out.push_back(s.id);
        }
        return out;
    }
    // A session of the login shell, attached, once its prompt is up.
    std::string shellSession(TestClient& c) {
        c.send(TermMessage{"create"});
        auto created = c.expect("created");
        return created && created->session ? *created->session : "";
    }
};

} // namespace

TEST_F(RealRestore, TwoSessionsSurviveARestartWithTheirScreensAndTheBanner) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    auto c = client();
    ASSERT_TRUE(c->expect("welcome"));
    std::string a = createRunning(*c, "echo first-screen-a; exec sleep 600");
    std::string b = createRunning(*c, "echo first-screen-b; exec sleep 600");
    ASSERT_TRUE(c->waitForOutput(a, "first-screen-a"));
    ASSERT_TRUE(c->waitForOutput(b, "first-screen-b"));
    // Within one save period (10 s) both are on disk, in a private folder.
    ASSERT_TRUE(eventually(
        [&] {
            // load gives (session, screen text) pairs in creation order, so both the count and
            // each screen's own echo are checked; 12 s leaves room over the 10 s period.
            auto saved = TermSessionStore(folder).load();
            return saved.size() == 2 && saved[0].second.find("first-screen-a") != std::string::npos &&
                   saved[1].second.find("first-screen-b") != std::string::npos;
        },
        12s));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(platform::pathExists(folder + "/" + a + ".screen"));
    EXPECT_TRUE(platform::pathExists(folder + "/" + b + ".screen"));

    // The client is dropped before SIGTERM, and the host must then exit with status 0 within 10 s;
    // a signal death would read as -1.
    c.reset();
    ::kill(host->pid(), SIGTERM);
    ASSERT_EQ(host->wait(10s), 0);
    host = startHost("second.log");
    ASSERT_TRUE(waitForSocket()) << file("second.log");
    c = client();
    ASSERT_TRUE(c->expect("welcome"));
    // The second host lists exactly the two saved sessions, in the order they were created.
    EXPECT_EQ(ids(list(*c)), (std::vector<std::string>{a, b}));

    TermMessage attach{"attach"};
    attach.session = a;
    c->send(attach);
    ASSERT_TRUE(c->expect("attached"));
    ASSERT_TRUE(c->waitForOutput(a, "server restarted"));
    std::string screen = c->output(a);
    size_t old = screen.find("first-screen-a");
    size_t banner = screen.find("── Tovik Welmo: session restored after the session server restarted ──");
    ASSERT_NE(old, std::string::npos) << screen;
    ASSERT_NE(banner, std::string::npos) << screen;
    // Drawn dim: the attribute set right before it holds 2.
    size_t sgr = screen.rfind("\x1b[", banner);
    ASSERT_NE(sgr, std::string::npos);
    std::string params = ";" + screen.substr(sgr + 2, banner - sgr - 3) + ";";
    EXPECT_EQ(screen[banner - 1], 'm');
    EXPECT_NE(params.find(";2;"), std::string::npos) << params;
    EXPECT_LT(old, banner);
}

TEST_F(RealRestore, ARunningCommandRunsAgainButACutOneDoesNot) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    // A saved list as an older host or a hand could leave it: a command cut by the process table.
    SavedSession cut;
    cut.id = "0000c0de";
    cut.cols = 80;
    cut.rows = 24;
    cut.command = "sleep 1000 …";
    // Saved before the host starts, so the first host finds this session and restores it at
    // startup.
    TermSessionStore(folder).save({cut}, {{cut.id, "cut screen"}});

    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    auto c = client();
    ASSERT_TRUE(c->expect("welcome"));
    std::string id = shellSession(*c);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c->expect("attached"));
    ASSERT_TRUE(eventually([&] {
        auto sessions = list(*c);
        return sessions.size() == 2; // the cut one and the new one
    }));
    // Typed at the prompt, so the shell runs it in the foreground.
    ASSERT_TRUE(c->waitForOutput(id, "\x1b]133;A\x07")) << c->output(id);
    c->sendInput(id, "sleep 1000\r");
    ASSERT_TRUE(eventually([&] {
        for (const auto& s : list(*c)) {
            if (s.id == id && s.foreground == "sleep") {
                return true;
            }
        }
        return false;
    }));
    c.reset();
    ::kill(host->pid(), SIGTERM);
    ASSERT_EQ(host->wait(10s), 0);
    // After a clean shutdown both sessions are saved, the new one second, with the command it ran
    // in the foreground and no ellipsis.
    auto saved = TermSessionStore(folder).load();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].first.command, "sleep 1000");

    host = startHost("second.log");
    ASSERT_TRUE(waitForSocket()) << file("second.log");
    c = client();
    ASSERT_TRUE(c->expect("welcome"));
    // The second host runs the saved command again under the same id, so its foreground is sleep
    // once more.
    ASSERT_TRUE(eventually([&] {
        for (const auto& s : list(*c)) {
            if (s.id == id && s.foreground == "sleep") {
                return true;
            }
        }
        return false;
    }));
    // The cut one got its shell back, and nothing was typed into it.
    std::this_thread::sleep_for(3s);
    for (const auto& s : list(*c)) {
        if (s.id == cut.id) {
            EXPECT_EQ(s.foreground, std::nullopt);
        }
    }
    TermMessage attach{"attach"};
    attach.session = cut.id;
    c->send(attach);
    ASSERT_TRUE(c->waitForOutput(cut.id, "server restarted"));
    EXPECT_EQ(c->output(cut.id).find("running again"), std::string::npos);
}

TEST_F(RealRestore, KillingASaveMidwayNeverLeavesAnUnreadableList) {
    std::string saves = dir / "saves";
    SavedSession s;
    s.id = "0000000a";
    s.cols = 80;
    s.rows = 24;
    TermSessionStore(saves).save({s, s}, {});
    // A fixed seed repeats the same kill delays from run to run.
    std::mt19937 random(7);
    // Each round kills a termctl save-loop 0 to 39 ms after its log first shows "saving";
    // sessions.json must still be readable and load with two or three entries, the only counts
    // accepted.
    for (int round = 0; round < 50; ++round) {
        Child loop({TERMCTL, "save-loop", saves}, env, dir / "loop.log");
        ASSERT_TRUE(eventually([&] { return file("loop.log").find("saving") != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        ::kill(loop.pid(), SIGKILL);
        loop.wait(5s);
        auto text = platform::readFile(saves + "/sessions.json");
        ASSERT_TRUE(text) << round;
        auto loaded = TermSessionStore(saves).load();
        ASSERT_TRUE(loaded.size() == 2 || loaded.size() == 3) << round << ": " << *text;
    }
}

TEST_F(RealRestore, KillingAHostMidSaveLeavesThePreviousListWhole) {
    std::string saves = dir / "host-saves";
    std::mt19937 random(11);
    for (int round = 0; round < 50; ++round) {
        // Each round SIGKILLs a host-save-loop 0 to 29 ms after "saving" appears in its log, then
        // demands exactly two sessions load; the folder is then removed so the next round starts
        // with nothing saved.
        Child loop({TERMCTL, "host-save-loop", dir / "h.sock", saves}, env, dir / "host-loop.log");
        ASSERT_TRUE(
            eventually([&] { return file("host-loop.log").find("saving") != std::string::npos; }, 10s))
            << file("host-loop.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        ::kill(loop.pid(), SIGKILL);
        loop.wait(5s);
        auto text = platform::readFile(saves + "/sessions.json");
        ASSERT_TRUE(text) << round;
        ASSERT_EQ(TermSessionStore(saves).load().size(), 2u) << round << ": " << *text;
        // The next host starts afresh rather than restore these.
        std::filesystem::remove_all(saves);
    }
}
