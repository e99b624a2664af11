// The real "tovwelmo term-host" on a temporary home, spoken to through its socket.

#include "RealHost.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermFrame;
using welmo::TermMessage;

TEST_F(RealHost, ServesOnAPrivateSocketAndEndsCleanlyOnSignals) {
    for (int signal : {SIGTERM, SIGHUP}) {
        auto host = startHost();
        ASSERT_TRUE(waitForSocket()) << file("host.log");
        EXPECT_EQ(modeOf(socket), 0600u);
        EXPECT_EQ(modeOf(data + "/TovikWelmo"), 0700u);
        auto c = client();
        auto welcome = c->expect("welcome");
        ASSERT_TRUE(welcome);
        EXPECT_EQ(welcome->client, "2.0 (49)");
        EXPECT_EQ(welcome->version, 1);
        c->send(TermMessage{"create"});
        auto attached = c->expect("attached");
        ASSERT_TRUE(attached && attached->sessions);
        pid_t shell = attached->sessions->front().pid;

        ::kill(host->pid(), signal);
        EXPECT_EQ(host->wait(10s), 0) << signal;
        EXPECT_FALSE(platform::pathExists(socket)) << signal;
        EXPECT_TRUE(c->waitClosed());
        // The shell was hung up with its host.
        EXPECT_TRUE(eventually([&] { return ::kill(shell, 0) != 0; })) << signal;
    }
}

// Asked to end when its sessions cannot be saved, it says so and ends with a failure, so that
// whoever ended it learns the sessions were not kept.
TEST_F(RealHost, AFinalSaveThatFailsEndsTheHostWithOne) {
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    auto c = client();
    c->send(TermMessage{"create"});
    ASSERT_TRUE(c->expect("attached"));
    // The sessions' folder is a file now: nothing can be written below it, root or not.
    const std::string sessions = data + "/TovikWelmo/term-sessions";
    std::filesystem::remove_all(sessions);
    std::ofstream(sessions) << "in the way\n";

    ::kill(host->pid(), SIGTERM);
    EXPECT_EQ(host->wait(10s), 1) << file("host.log");
    EXPECT_NE(file("host.log").find("the final save of the terminal sessions in " + sessions + " failed"),
              std::string::npos)
        << file("host.log");
    EXPECT_FALSE(platform::pathExists(socket));
}

TEST_F(RealHost, ASecondHostSaysOneIsAlreadyRunning) {
    auto first = startHost();
    ASSERT_TRUE(waitForSocket());
    auto second = startHost("second.log");
    EXPECT_EQ(second->wait(10s), 1);
    EXPECT_NE(file("second.log").find("error: a session host is already running"), std::string::npos)
        << file("second.log");
    EXPECT_TRUE(first->running());
    auto c = client();
    EXPECT_TRUE(c->expect("welcome"));

    auto extra =
        std::make_unique<Child>(std::vector<std::string>{TOVWELMO, "term-host", "now"}, env, dir / "x.log");
    EXPECT_EQ(extra->wait(10s), 2);
    EXPECT_NE(file("x.log").find("error: "), std::string::npos);
}

TEST_F(RealHost, ACreatedSessionRunsItsCommandInACleanTerminalEnvironment) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket());
    auto c = client();
    std::string id = createRunning(*c, "env; exit 3");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c->expect("attached"));
    auto snapshot = c->next();
    ASSERT_TRUE(snapshot && snapshot->kind == TermFrame::Kind::output);
    EXPECT_EQ(text(snapshot->bytes).rfind("\x1b[0m\x1b[H\x1b[2J\x1b[3J", 0), 0u);
    auto exited = c->expect("exited");
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->session, id);
    EXPECT_EQ(exited->exitCode, 3);
    std::string out = c->output(id);
    EXPECT_NE(out.find("TERM=xterm-256color\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("COLORTERM=truecolor\r\n"), std::string::npos);
    EXPECT_EQ(out.find("TMUX="), std::string::npos);
    EXPECT_EQ(out.find("STY="), std::string::npos);
}

TEST_F(RealHost, KillEndsAProgramThatIgnoresHangupsWithinTheGrace) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket());
    auto c = client();
    std::string id = createRunning(*c, "trap '' HUP; echo ready; while :; do sleep 1; done");
    ASSERT_TRUE(c->waitForOutput(id, "ready"));
    TermMessage kill{"kill"};
    kill.session = id;
    auto asked = Steady::now();
    c->send(kill);
    auto exited = c->expect("exited");
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->exitCode, 128 + SIGKILL);
    EXPECT_GE(Steady::now() - asked, 2500ms); // it waited out the grace before SIGKILL
}

TEST_F(RealHost, AKilledClientLeavesHostAndSessionsRunning) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket());
    auto attach = std::make_unique<Child>(std::vector<std::string>{TERMCTL, "attach", socket, "--create",
                                                                   "--command", "echo attached; sleep 600"},
                                          env, dir / "attach.log");
    ASSERT_TRUE(
        eventually([&] { return file("attach.log").find("attached\\r\\n") != std::string::npos; }, 10s))
        << file("attach.log");
    ::kill(attach->pid(), SIGKILL);
    attach->wait(5s);

    auto c = client();
    ASSERT_TRUE(eventually([&] {
        c->send(TermMessage{"list"});
        auto list = c->expect("sessions");
        return list && list->sessions && list->sessions->size() == 1 && list->sessions->front().clients == 0;
    }));
    EXPECT_TRUE(host->running());
    // One line per frame: the replies, the repaint and the program's output.
    std::string log = file("attach.log");
    EXPECT_EQ(log.rfind("control {\"client\":\"2.0 (49)\",\"op\":\"welcome\",\"version\":1}\n", 0), 0u)
        << log;
    EXPECT_NE(log.find("\ncontrol {\"op\":\"created\",\"session\":\""), std::string::npos);
    EXPECT_NE(log.find("\noutput "), std::string::npos);
}

TEST_F(RealHost, WithNobodyAroundItEndsItselfAndRemovesItsSocket) {
    auto host = startHost();
    // Only looked at: a client leaving would count as being busy a moment ago.
    ASSERT_TRUE(eventually([&] { return platform::pathExists(socket); }));
    // Its idle time is half a minute, checked every half minute: it ends at the first check.
    EXPECT_EQ(host->wait(120s), 0);
    EXPECT_FALSE(platform::pathExists(socket));
}

TEST_F(RealHost, TermctlTalksTheControlProtocol) {
    auto host = startHost();
    ASSERT_TRUE(waitForSocket());
    auto talk =
        std::make_unique<Child>(std::vector<std::string>{TERMCTL, "talk", socket, "--until", "sessions",
                                                         R"({"op":"hello"})", R"({"op":"list"})"},
                                env, dir / "talk.log");
    EXPECT_EQ(talk->wait(10s), 0);
    EXPECT_EQ(file("talk.log"), "control {\"client\":\"2.0 (49)\",\"op\":\"welcome\",\"version\":1}\n"
                                "control {\"op\":\"sessions\",\"sessions\":[]}\n");
}

// Windows attach while the program's output stops inside a colour sequence, then inside a
// character, as `printf 'ab\033[3'; sleep 3; …` leaves them: each draws what the window that
// saw the whole stream draws, "RED" in red and a whole "中".
TEST_F(RealHost, WindowsAttachingInsideASequenceDrawWhatTheFirstDraws) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket());
    auto first = client();
    // The program goes on at each line it reads, and echoes nothing.
    std::string id = createRunning(*first, "stty -echo; printf 'ab\\033[3'; head -n 1 >/dev/null; "
                                           "printf '1mRED\\033[0m \\344\\270'; head -n 1 >/dev/null; "
                                           "printf '\\255'; head -n 1 >/dev/null");
    ASSERT_FALSE(id.empty());
    auto attach = [&](const char* after) {
        auto c = client();
        TermMessage m{"attach"};
        m.session = id;
        c->send(m);
        EXPECT_TRUE(c->expect("attached"));
        EXPECT_TRUE(c->waitForOutput(id, after));
        return c;
    };
    ASSERT_TRUE(first->waitForOutput(id, "ab\x1b[3"));
    auto second = attach("ab");
    first->sendInput(id, "\r");
    ASSERT_TRUE(first->waitForOutput(id, "\xe4\xb8"));
    auto third = attach("RED");
    first->sendInput(id, "\r");

    // The screens in one form: a mirror's snapshot of what each client was sent.
    auto screen = [&](TestClient& c) {
        EXPECT_TRUE(c.waitForOutput(id, "\xad"));
        term::ScreenMirror m(80, 24, 100);
        m.terminal->feed(c.output(id));
        return m.snapshot(0);
    };
    std::string whole = screen(*first);
    EXPECT_NE(whole.find("ab\x1b[0;31mRED\x1b[0m \xe4\xb8\xad"), std::string::npos) << whole;
    EXPECT_EQ(screen(*second), whole);
    EXPECT_EQ(screen(*third), whole);
}
