// Host sessions with programs that never run: how the program is started, what the host reads
// in its output, and its end.

#include "HostTestSupport.hpp"
#include "core/common/Log.hpp"
#include "term/host/LocalProcess.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermHost;
using welmo::TermMessage;

namespace {

// Fixture that collects every CommandFinished report under a mutex, because the callback may run
// on a thread other than the test's. SetUp installs the callback before start(), so no report can
// be missed. reports() returns a copy, which lets tests inspect it without holding the lock.
struct Sessions : ::testing::Test, HostFixture {
    std::mutex mutex;
    std::vector<TermHost::CommandFinished> finished;

    void SetUp() override {
        host->onCommandFinished = [this](const TermHost::CommandFinished& f) {
            std::lock_guard lock(mutex);
            finished.push_back(f);
        };
        host->start();
    }
    std::vector<TermHost::CommandFinished> reports() {
        std::lock_guard lock(mutex);
        return finished;
    }
    TermMessage createWith(std::optional<std::string> command,
                           std::optional<std::string> cwd = std::nullopt) {
        // Builds a create message whose command and cwd may each be left out.
        TermMessage m{"create"};
        m.command = std::move(command);
        m.cwd = std::move(cwd);
        return m;
    }
    // Output that the client has seen, so the next write arrives as a chunk of its own.
    void chunk(TestClient& c, const std::string& id, const std::string& bytes, const std::string& seen) {
        programWrites(pidOf(id), bytes);
        ASSERT_TRUE(c.waitForOutput(id, seen)) << seen;
    }
};

// Splits each "NAME=value" at its first '=', so a value may itself contain '='. A later entry with
// the same name overwrites an earlier one.
std::map<std::string, std::string> asMap(const std::vector<std::string>& environment) {
    std::map<std::string, std::string> out;
    for (const auto& e : environment) {
        auto eq = e.find('=');
        out[e.substr(0, eq)] = e.substr(eq + 1);
    }
    return out;
}

} // namespace

// Each case fixes the shell and integration and checks the program's arguments and argv[0]. zsh
// gets "-c" only for a non-empty command, so an empty command counts as none, and it always runs
// as a login shell ("-zsh"). With integration on and no command, bash gets "--init-file" and the
// script, and a plain "bash" argv[0]. With a command, or with integration off, bash runs as a
// login shell. An unknown name such as bash5 gets no init file.
TEST_F(Sessions, ProgramArgumentsFollowShellAndCommand) {
    std::string script = welmo::ShellIntegration::directory() + "/bash/tovik-welmo.bash";
    struct Case {
        const char* shell;
        std::optional<std::string> command;
        bool integration;
        std::vector<std::string> arguments;
        std::string argumentZero;
    } cases[] = {
        {"/bin/zsh", "make test", true, {"-c", "make test"}, "-zsh"},
        {"/bin/zsh", std::nullopt, true, {}, "-zsh"},
        {"/bin/zsh", "", true, {}, "-zsh"},
        {"/bin/bash", std::nullopt, true, {"--init-file", script}, "bash"},
        {"/bin/bash", "env", true, {"-c", "env"}, "-bash"},
        {"/bin/bash", std::nullopt, false, {}, "-bash"},
        {"/usr/local/bin/bash5", std::nullopt, true, {}, "-bash5"},
    };
    auto c = client();
    for (const auto& k : cases) {
        welmo::ShellIntegration::setEnabled(k.integration);
        // The shell is changed on the host's queue, so each case's session starts with its own
        // shell.
        host->onQueue([&] { host->shell = k.shell; });
        create(*c, createWith(k.command));
        // The newest program belongs to the session that was just created.
        auto program = pty->programs().back();
        EXPECT_EQ(program.executable, k.shell);
        EXPECT_EQ(program.arguments, k.arguments) << k.shell;
        EXPECT_EQ(program.argumentZero, k.argumentZero) << k.shell;
    }
}

TEST_F(Sessions, TheEnvironmentIsATerminalsNotAMultiplexers) {
    ::setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    ::setenv("STY", "1.pts", 1);
    ::setenv("TERM", "screen", 1);
    ::setenv("TERM_SESSION_ID", "w0t0p0", 1);
    auto c = client();
    create(*c);
    auto env = asMap(pty->programs().back().environment);
    EXPECT_EQ(env["TERM"], "xterm-256color");
    EXPECT_EQ(env["COLORTERM"], "truecolor");
    EXPECT_EQ(env["TERM_PROGRAM"], "TovikWelmo");
    EXPECT_EQ(env["TERM_PROGRAM_VERSION"], "2.0");
    for (const char* gone : {"TMUX", "STY", "TERM_SESSION_ID"}) {
        EXPECT_FALSE(env.count(gone)) << gone;
    }
    // zsh with integration on reads the shim first, and finds its owner's own folder after it.
    EXPECT_EQ(env["ZDOTDIR"], welmo::ShellIntegration::directory() + "/zsh");
    // The test's environment has no ZDOTDIR of its own, so no original one is passed on.
    EXPECT_FALSE(env.count("TOVIK_ORIG_ZDOTDIR"));
}

TEST(SessionEnvironment, LanguageHomeAndIntegration) {
    // The chosen language where the system has it, else the UTF-8 form of the C locale.
    const std::string en = TermHost::localeInstalled("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
    const std::string ru = TermHost::localeInstalled("ru_RU.UTF-8") ? "ru_RU.UTF-8" : "C.UTF-8";
    ASSERT_TRUE(TermHost::localeInstalled("C.UTF-8"));
    ASSERT_FALSE(TermHost::localeInstalled("xx_NOWHERE.UTF-8"));
    struct Case {
        std::map<std::string, std::string> own;
        std::map<std::string, std::string> integration;
        std::map<std::string, std::string> expected; // a value of "-" must be absent
    } cases[] = {
        {{}, {}, {{"LANG", en}, {"HOME", "/home/me"}}},
        {{{"LANG", "de_DE.ISO-8859-1"}}, {}, {{"LANG", "de_DE.ISO-8859-1"}}},
        {{{"LANG", ""}}, {}, {{"LANG", ""}}},
        {{{"LC_ALL", "ru_RU.UTF-8"}}, {}, {{"LANG", ru}}},
        {{{"LC_MESSAGES", "ru"}}, {}, {{"LANG", ru}}},
        {{{"LC_ALL", "rue_UA"}}, {}, {{"LANG", en}}},
        {{{"HOME", "/elsewhere"}}, {}, {{"HOME", "/elsewhere"}}},
        {{{"ZDOTDIR", "/mine"}},
         {{"ZDOTDIR", "/shim"}, {"TOVIK_ORIG_ZDOTDIR", "/mine"}},
         {{"ZDOTDIR", "/shim"}, {"TOVIK_ORIG_ZDOTDIR", "/mine"}}},
        {{{"TERM", "dumb"},
          {"XPC_SERVICE_NAME", "x"},
          {"__CFBundleIdentifier", "y"},
          {"ITERM_SESSION_ID", "z"}},
         {},
         {{"TERM", "xterm-256color"},
          {"XPC_SERVICE_NAME", "-"},
          {"__CFBundleIdentifier", "-"},
          {"ITERM_SESSION_ID", "-"}}},
    };
    for (const auto& c : cases) {
        auto env = asMap(TermHost::environmentFrom(c.own, c.integration, "/home/me"));
        for (const auto& [name, value] : c.expected) {
            if (value == "-") {
                EXPECT_FALSE(env.count(name)) << name;
            } else {
                EXPECT_EQ(env[name], value) << name;
            }
        }
    }
}

TEST_F(Sessions, AMissingFolderStartsTheProgramAtHome) {
    auto c = client();
    std::string gone = dir / "gone";
    std::string id = create(*c, createWith(std::nullopt, gone));
    // The program starts at home, yet the list still reports the folder that was asked for.
    EXPECT_EQ(pty->programs().back().directory, home());
    c->send(TermMessage{"list"});
    EXPECT_EQ(c->expect("sessions")->sessions->front().cwd, gone);
    create(*c, createWith(std::nullopt, dir.path()));
    EXPECT_EQ(pty->programs().back().directory, dir.path());
}

TEST_F(Sessions, FinishedCommandsAreReportedWithTheirDuration) {
    auto c = client();
    std::string id = create(*c);
    // The command arrives percent-encoded in cmdline_url and is decoded to "sleep 1; false".
    chunk(*c, id, "\x1b]133;C;cmdline_url=sleep%201%3B%20false\x07", "sleep");
    std::this_thread::sleep_for(200ms);
    // The code in D becomes the exit code. Duration runs from C to D, so after the 200ms sleep it
    // is at least 0.19 seconds.
    chunk(*c, id, "\x1b]133;D;2\x07\x1b]133;A\x07", "133;D;2");
    ASSERT_TRUE(eventually([&] { return reports().size() == 1; }));
    auto r = reports()[0];
    EXPECT_EQ(r.session, id);
    EXPECT_EQ(r.command, "sleep 1; false");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_GE(r.duration, 0.19);
    // With no title of its own, a session is named after the user's login shell.
    const passwd* pw = ::getpwuid(::getuid());
    // The login shell comes from the passwd entry, with /bin/zsh as the fallback. The title is its
    // last path part.
    std::string login = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/zsh";
    EXPECT_EQ(r.title, login.substr(login.rfind('/') + 1));

    // Without a code the command is still reported; an end without a start is not.
    chunk(*c, id, "\x1b]133;C\x07\x1b]133;D;x\x07", "133;D;x");
    chunk(*c, id, "\x1b]133;D;0\x07", "133;D;0");
    // A second start restarts the measurement and replaces the command.
    chunk(*c, id, "\x1b]133;C;cmdline_url=one\x07\x1b]133;C;cmdline_url=two\x07\x1b]133;D\x07", "two");
    ASSERT_TRUE(eventually([&] { return reports().size() == 3; }));
    // The pause confirms that no fourth report follows.
    std::this_thread::sleep_for(100ms);
    auto all = reports();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[1].command);
    EXPECT_FALSE(all[1].exitCode);
    EXPECT_EQ(all[2].command, "two");
    EXPECT_FALSE(all[2].exitCode);
}

TEST_F(Sessions, TitlesReachAttachedClientsWhenTheyChange) {
    auto c = client();
    std::string id = create(*c);
    chunk(*c, id, "\x1b]2;make\x07", "make");
    auto t = c->expect("title");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->session, id);
    EXPECT_EQ(t->title, "make");
    // The same title again, and an OSC 1 icon name, must each send no title message.
    chunk(*c, id, "\x1b]2;make\x07+", "make\x07+");
    chunk(*c, id, "\x1b]1;icon\x07", "icon");
    EXPECT_FALSE(c->expect("title", 200ms));
    // A title the program's output brings in two chunks is read whole.
    chunk(*c, id, "\x1b]2;sp", "sp");
    chunk(*c, id, "lit\x07", "lit");
    t = c->expect("title");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "split");
    c->send(TermMessage{"list"});
    EXPECT_EQ(c->expect("sessions")->sessions->front().title, "split");
}

TEST_F(Sessions, APendingCommandIsTypedAtTheBarePromptMark) {
    auto c = client();
    std::string id = create(*c);
    pid_t pid = pidOf(id);
    host->onQueue([&] { host->session(id)->pendingCommand = "claude --continue"; });
    // A prompt mark with parameters (aid=1) types nothing. Only a bare "133;A" types the pending
    // command followed by "\r", and only once, as the next mark shows.
    chunk(*c, id, "\x1b]133;A;aid=1\x07", "aid=1");
    EXPECT_EQ(programReads(pid, 1, 200ms), "");
    chunk(*c, id, "\x1b]133;A\x07", "133;A\x07");
    EXPECT_EQ(programReads(pid, 18), "claude --continue\r");
    chunk(*c, id, "\x1b]133;A\x07$ ", "$ ");
    EXPECT_EQ(programReads(pid, 1, 200ms), "");
}

TEST_F(Sessions, TheEndOfTheProgramEndsTheSession) {
    struct Case {
        platform::ProgramEnd end;
        std::optional<int32_t> exitCode;
    } cases[] = {
        {{3, std::nullopt}, 3},
        {{0, std::nullopt}, 0},
        {{std::nullopt, SIGTERM}, 128 + SIGTERM},
        {{std::nullopt, std::nullopt}, std::nullopt},
    };
    auto c = client();
    auto other = client();
    for (const auto& k : cases) {
        std::string id = create(*c);
        pid_t pid = pidOf(id);
        programWrites(pid, "last words\r\n");
        pty->end(pid, k.end);
        auto exited = c->expect("exited");
        ASSERT_TRUE(exited);
        EXPECT_EQ(exited->session, id);
        EXPECT_EQ(exited->exitCode, k.exitCode);
        // Output written just before the end still reaches the client, and the ended session
        // leaves the list that other clients see.
        EXPECT_NE(c->output(id).find("last words"), std::string::npos);
        other->send(TermMessage{"list"});
        EXPECT_TRUE(other->expect("sessions")->sessions->empty());
    }
    EXPECT_FALSE(other->expect("exited", 100ms)); // never attached: never told
}

TEST_F(Sessions, AProgramThatCannotStartEndsItsSessionAfterTheReplies) {
    // When the spawn fails, the client first gets "created" and "attached" for the session and
    // only then "exited", with no code.
    pty->failSpawns(ENOENT);
    auto c = client();
    c->send(TermMessage{"create"});
    auto created = c->expect("created");
    ASSERT_TRUE(created);
    EXPECT_TRUE(c->expect("attached"));
    auto exited = c->expect("exited");
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->session, created->session);
    EXPECT_FALSE(exited->exitCode);
}

TEST(ProgramInput, InputForAProgramThatReadsNothingStopsAtACap) {
    // HostFixture f provides the fake pty behind the real LocalProcess started here.
    HostFixture f;
    std::vector<std::string> warnings;
    log::setSink([&](std::string_view line) { warnings.emplace_back(line); });
    boost::asio::io_context io;
    auto process = std::make_shared<LocalProcess>(io);
    platform::PtyProgram program;
    program.executable = "/bin/sh";
    ASSERT_TRUE(process->start(program));

    // 40 pieces of 1 MiB go to a program that reads nothing. What waits is held within
    // kMaxPendingInput, and exactly one warning is logged for the whole flood.
    std::string piece(size_t(1) << 20, 'x');
    for (int i = 0; i < 40; ++i) {
        process->send(piece);
        io.poll();
    }
    EXPECT_LE(process->pendingInput(), LocalProcess::kMaxPendingInput);
    EXPECT_EQ(warnings.size(), 1u);

    // Once the program has read what waited, what it is sent reaches it again.
    int programSide = f.pty->programSide(process->pid());
    ::fcntl(programSide, F_SETFL, ::fcntl(programSide, F_GETFL) | O_NONBLOCK);
    std::vector<char> buffer(size_t(1) << 16);
    auto drain = [&] {
        while (::read(programSide, buffer.data(), buffer.size()) > 0) {
        }
    };
    // Reading and polling alternate until every byte that waited has been written to the program.
    ASSERT_TRUE(eventually([&] {
        drain();
        io.poll();
        return process->pendingInput() == 0;
    }));
    drain();
    process->send("typed after");
    io.poll();
    // 11 is the length of "typed after", which must arrive once the queue is empty.
    EXPECT_EQ(f.programReads(process->pid(), 11), "typed after");
    log::setSink({});
}

// A program's output on its way out of the terminal: a flood is gathered into larger pieces, small
// output goes on at once, and nothing is lost, reordered or left behind the program's end.
struct TermProgramOutput : ::testing::Test {
    // onData appends each piece and counts its bytes. onEnd records how many pieces had arrived at
    // the end, so a test can detect a piece delivered after it.
    HostFixture f;
    boost::asio::io_context io;
    std::shared_ptr<LocalProcess> process = std::make_shared<LocalProcess>(io);
    std::vector<std::string> pieces;
    size_t bytes = 0;
    bool ended = false;
    size_t piecesAtEnd = 0;

    void SetUp() override {
        process->onData = [this](std::string_view chunk) {
            pieces.emplace_back(chunk);
            bytes += chunk.size();
        };
        process->onEnd = [this](std::optional<int32_t>) {
            ended = true;
            piecesAtEnd = pieces.size();
        };
        platform::PtyProgram program;
        program.executable = "/bin/sh";
        ASSERT_TRUE(process->start(program));
    }
    std::string received() const {
        std::string all;
        for (const auto& p : pieces) {
            all += p;
        }
        return all;
    }
    // Runs the one handler that the output wakes: the read.
    void readOnce() { ASSERT_EQ(io.run_one_for(hosttest::kPatience), 1u); }
};

TEST_F(TermProgramOutput, SmallOutputIsHandedOnByTheReadThatFindsIt) {
    // "$ " is well below kGatherFrom, so the read that finds it hands it on at once.
    f.programWrites(process->pid(), "$ ");
    readOnce();
    EXPECT_EQ(pieces, std::vector<std::string>{"$ "});
}

TEST_F(TermProgramOutput, LargerOutputIsHeldForMoreThenHandedOnWhole) {
    // Output beyond kGatherFrom is held after the first read. With nothing more arriving, a later
    // poll hands it on as one piece.
    std::string screenful(LocalProcess::kGatherFrom + 1000, 'x');
    f.programWrites(process->pid(), screenful);
    readOnce();
    EXPECT_TRUE(pieces.empty());
    // Nothing more comes: it goes on by itself.
    ASSERT_TRUE(eventually([&] {
        io.poll();
        return !pieces.empty();
    }));
    EXPECT_EQ(pieces, std::vector<std::string>{screenful});
}

TEST_F(TermProgramOutput, HeldOutputComesBeforeTheEnd) {
    std::string last(LocalProcess::kGatherFrom + 1000, 'y');
    f.programWrites(process->pid(), last);
    readOnce();
    ASSERT_TRUE(pieces.empty());
    // The program ends while the output is still held. The held output must be delivered before
    // onEnd, so piecesAtEnd equals the final count.
    f.pty->end(process->pid(), platform::ProgramEnd{0, std::nullopt});
    ASSERT_TRUE(eventually([&] {
        io.poll();
        return ended;
    }));
    EXPECT_EQ(received(), last);
    EXPECT_EQ(piecesAtEnd, pieces.size());
}

TEST_F(TermProgramOutput, AFloodArrivesWholeAndInOrder) {
    std::string flood;
    // Coloured numbered lines until 3 MiB, written in 4096-byte pieces by another thread while the
    // test polls. Everything must arrive in order, and no piece may exceed kPieceSize.
    for (int i = 0; flood.size() < (size_t(3) << 20); ++i) {
        flood += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\x1b[0m\r\n";
    }
    std::thread program([&] {
        for (size_t at = 0; at < flood.size(); at += 4096) {
            f.programWrites(process->pid(), std::string_view(flood).substr(at, 4096));
        }
    });
    bool all = eventually([&] {
        io.poll();
        return bytes >= flood.size();
    });
    // The writer is joined before the assertions, so its thread has finished even when the wait
    // failed.
    program.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(received() == flood);
    for (const auto& p : pieces) {
        EXPECT_LE(p.size(), LocalProcess::kPieceSize);
    }
}

TEST_F(Sessions, ACreateWithTheIdOfALiveSessionLeavesThatSessionAlone) {
    auto c = client();
    std::string id = create(*c);
    pid_t pid = pidOf(id);
    // createSession on the host's queue with a live session's id fails. The old program, the
    // single pid and the session's output all stay unchanged.
    auto again = host->onQueue(
        [&] { return host->createSession(id, std::nullopt, std::nullopt, 80, 24, "replacement"); });
    EXPECT_FALSE(again);
    EXPECT_EQ(pidOf(id), pid);
    EXPECT_EQ(pty->pids().size(), 1u);
    chunk(*c, id, "still here", "still here");
    c->send(TermMessage{"list"});
    auto list = c->expect("sessions");
    ASSERT_TRUE(list && list->sessions);
    EXPECT_EQ(list->sessions->size(), 1u);
}
