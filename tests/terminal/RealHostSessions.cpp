// The terminal client with the real session host and real shells: a pane on a new session runs
// commands, a second pane on the same session sees the same screen, a resize reaches the host, and
// a host that dies leaves every pane the stopped line until the keeper brings a host back. A
// flood of output reaches the pane whole and in order, and leaves it the host's screen.
#include "RemoteCore/TermPaths.hpp"
#include "tests/terminal/RealHostSupport.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

struct RealHostSessions : RealHostClient {};

std::string hostSize(const std::string& socket) {
    auto host = hostView(socket);
    return host ? std::to_string(host->info.cols) + "x" + std::to_string(host->info.rows) : "(none)";
}

} // namespace

TEST_F(RealHostSessions, APaneRunsCommandsInBashAndZsh) {
    for (const char* shell : {"/bin/bash", "/bin/zsh"}) {
        if (!haveProgram(shell)) {
            std::printf("skipped %s: not installed\n", shell);
            continue;
        }
        ASSERT_TRUE(terminals->connect()) << shell;
        FakeWindow window;
        FakePane& pane = window.add();
        terminals->createSession(pane, profileOf("p", shell, "home", ""), std::nullopt);
        ASSERT_TRUE(until([&] { return pane.session.has_value(); })) << shell;
        pane.sendInput("echo hi-$((6*7))\r");
        EXPECT_TRUE(until([&] { return shows(pane, "hi-42"); })) << shell << "\n" << pane.screen();
        // The pane's screen is the host's: a new client attached to the session gets the same text.
        FakePane& other = window.add();
        terminals->attachSession(other, *pane.session, std::nullopt);
        EXPECT_TRUE(until([&] { return shows(other, "hi-42"); })) << shell;
        terminals->closeSession(other, true);
        terminals->closeSession(pane, false);
    }
}

TEST_F(RealHostSessions, TwoPanesOfOneSessionShowTheSameScreenAndTheProgramGetsOneAnswer) {
    ASSERT_TRUE(terminals->connect());
    FakeWindow window;
    FakePane& first = window.add();
    terminals->createSession(first, profileOf("p", "/bin/bash --norc --noprofile", "home", ""), std::nullopt);
    ASSERT_TRUE(until([&] { return first.session.has_value(); }));
    FakePane& second = window.add();
    terminals->attachSession(second, *first.session, std::nullopt);
    // The program asks for the cursor position and reads what comes back: one answer only. The
    // first read waits as long as a loaded machine may take to answer: an answer that came after
    // it gave up would be typed into the shell's next line instead, and spoil the command below.
    first.sendInput("printf '\\e[6n'; read -r -s -d R -t 30 a; read -r -s -d R -t 1 b; "
                    "echo \"answers:${#a}:${#b}:\"\r");
    // The line the shell prints, not the command line it echoed: "ESC [ row ; column" is five bytes
    // at least, and the second read gets nothing.
    const std::regex printed("answers:([0-9]+):([0-9]+):");
    std::smatch answers;
    std::string screen;
    ASSERT_TRUE(until(
        [&] {
            screen = first.screen();
            return std::regex_search(screen, answers, printed);
        },
        60s))
        << screen;
    EXPECT_GE(std::stoi(answers[1]), 5) << screen;
    EXPECT_EQ(answers[2], "0") << screen;
    EXPECT_TRUE(until([&] { return first.screen() == second.screen(); }))
        << first.screen() << second.screen();

    // A resize of one pane's engine goes to the host, which tells the program.
    first.engine.resize(100, 30);
    first.sendInput("stty size\r");
    // On a failure, the host's size tells a resize that was undone from one that never arrived,
    // and a reset pane tells a reconnection, which attaches both panes again at their sizes.
    EXPECT_TRUE(until([&] { return shows(first, "30 100"); }))
        << first.screen() << "the host has the session at " << hostSize(socket) << "; the panes were reset "
        << first.resets << " and " << second.resets << " times";
}

TEST_F(RealHostSessions, AKilledHostLeavesTheStoppedLineAndTheKeeperBringsOneBack) {
    ASSERT_TRUE(terminals->connect());
    FakeWindow window;
    FakePane& pane = window.add();
    terminals->createSession(pane, profileOf("p", "", "home", ""), std::nullopt);
    ASSERT_TRUE(until([&] { return pane.session.has_value(); }));
    pane.sendInput("echo ready\r");
    ASSERT_TRUE(until([&] { return shows(pane, "ready"); }));

    // The host dies and cannot be started again (the tool is gone).
    tool = dir / "missing-tovwelmo";
    stopHost();
    ASSERT_TRUE(until([&] { return shows(pane, "[сервер сессий остановлен]"); }));
    EXPECT_TRUE(shows(pane, "ready"));
    EXPECT_FALSE(listenerPid(socket));

    // The keeper of an installed copy with saved sessions or remote access connects, which starts
    // a host of the application's own.
    tool = TOVWELMO;
    auto services = applicationKeeperServices(terminals, queue, queue);
    services.applicationPath = [] { return std::string("/usr/bin/tovik-welmo"); };
    services.remoteEnabled = [] { return true; };
    TermHostKeeper keeper(std::move(services));
    keeper.check();
    EXPECT_TRUE(until([&] { return terminals->connected() && listenerPid(socket).has_value(); }));
}

TEST_F(RealHostSessions, ASocketPathTooLongIsRefusedNotCut) {
    // A store so deep that its socket path cannot be given whole to the kernel: cutting it would
    // reach another socket, so the client refuses it and starts nothing.
    std::string longSocket = dir / (std::string(120, 'd') + "/term.sock");
    auto env = applicationTerminalsEnvironment(queue, windows, profiles);
    env.socketPath = [longSocket] { return longSocket; };
    ASSERT_GT(longSocket.size(), 107u);
    EXPECT_FALSE(env.probe(longSocket));
    EXPECT_EQ(env.open(
                  longSocket, [](TermFrame) {}, [] {}),
              nullptr);
    tool = "/bin/true"; // a host that would start and never listen: the client gives up
    env.toolPath = [this]() -> std::optional<std::string> { return tool; };
    auto client = Terminals::make(std::move(env));
    EXPECT_FALSE(client->connect());
    EXPECT_FALSE(client->connected());
}

TEST_F(RealHostSessions, AFloodOfOutputArrivesWholeInOrderAndLeavesTheHostsScreen) {
    if (!haveProgram("/usr/bin/awk")) {
        GTEST_SKIP() << "awk is not installed";
    }
    ASSERT_TRUE(terminals->connect());
    FakeWindow window;
    FakePane& pane = window.add();
    terminals->createSession(pane, profileOf("p", "/bin/bash --norc --noprofile", "home", ""), std::nullopt);
    ASSERT_TRUE(until([&] { return pane.session.has_value(); }));
    // About 7 MB of coloured lines with wide characters, as fast as the program can write them.
    constexpr int kLines = 150000;
    pane.sendInput("awk 'BEGIN{for(i=1;i<=" + std::to_string(kLines) +
                   ";i++) printf \"\\033[3%dmline %d \\344\\270\\255\\346\\226\\207 "
                   "\\033[0m\\n\", i%8, i}'; echo flood-$((6*7))\r");
    ASSERT_TRUE(until([&] { return shows(pane, "flood-42"); }, 120s)) << pane.screen();
    std::string expected;
    for (int i = 1; i <= kLines; ++i) {
        expected += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " 中文 \x1b[0m\r\n";
    }
    size_t start = pane.fed.find("\x1b[31mline 1 ");
    ASSERT_NE(start, std::string::npos);
    ASSERT_GE(pane.fed.size() - start, expected.size());
    // Compared whole: a lost, doubled or swapped piece anywhere shows.
    EXPECT_TRUE(pane.fed.compare(start, expected.size(), expected) == 0)
        << "the output differs from what the program wrote";
    ASSERT_TRUE(until([&] {
        auto host = hostView(socket);
        return host && host->screen == pane.screen();
    })) << pane.screen();
}
