// The real "tovwelmo term-host" on a temporary home, spoken to through its socket.

#include "HostTestSupport.hpp"
#include "platform/Spawn.hpp"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermFrame;
using welmo::TermMessage;

extern char** environ;

namespace {

// A program started with a temporary home and data folder; killed when the test ends.
class Child {
  public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
          const std::string& output) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& x : extraEnv) {
                replaced = replaced || x.substr(0, x.find('=')) == name;
            }
            if (!replaced) {
                env.push_back(entry);
            }
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        auto cargv = platform::spawnStrings(argv);
        auto cenv = platform::spawnStrings(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        platform::SpawnAttributes attr(0);
        if (::posix_spawn(&pid_, cargv[0], &actions, attr.get(), cargv.data(), cenv.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once it ended within the timeout; -1 for a death by signal.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto until = Steady::now() + timeout;
        while (!status_ && Steady::now() < until) {
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) {
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    bool running() { return !wait(0ms); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct RealHost : ::testing::Test {
    platform::fake::TempDir dir;
    std::string data = dir / "data";
    std::string socket = data + "/TovikWelmo/term.sock";
    std::vector<std::string> env{"HOME=" + dir.path(), "XDG_DATA_HOME=" + data,
                                 "TMUX=/tmp/tmux-1/default,9,0", "STY=9.pts"};

    std::unique_ptr<Child> startHost(const std::string& log = "host.log") {
        auto child = std::make_unique<Child>(std::vector<std::string>{TOVWELMO, "term-host"}, env, dir / log);
        return child;
    }
    bool waitForSocket() {
        return eventually([&] { return platform::pathExists(socket) && TestClient(socket).connected(); },
                          10s);
    }
    std::unique_ptr<TestClient> client() {
        auto c = std::make_unique<TestClient>(socket);
        TermMessage hello{"hello"};
        hello.client = "test";
        c->send(hello);
        return c;
    }
    // Creates a session running `command`; its id, or empty when the host did not create one.
    std::string createRunning(TestClient& c, const std::string& command) {
        TermMessage create{"create"};
        create.command = command;
        c.send(create);
        auto created = c.expect("created");
        return created && created->session ? *created->session : "";
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Sessions run the user's login shell; an account without one (nologin) cannot run commands.
bool loginShellRunsCommands() {
    const passwd* pw = ::getpwuid(::getuid());
    std::string shell = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/zsh";
    std::string name = shell.substr(shell.rfind('/') + 1);
    return ::access(shell.c_str(), X_OK) == 0 && name != "nologin" && name != "false";
}

#define SKIP_WITHOUT_A_LOGIN_SHELL()                                                                         \
    if (!loginShellRunsCommands()) {                                                                         \
        GTEST_SKIP() << "this account's login shell runs no commands";                                       \
    }

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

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
    auto exited = c->expect("exited", 10s);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->exitCode, 128 + SIGKILL);
    EXPECT_GE(Steady::now() - asked, 2500ms); // it waited out the grace before SIGKILL
    EXPECT_LT(Steady::now() - asked, 6s);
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
    ASSERT_TRUE(eventually([&] { return platform::pathExists(socket); }, 10s));
    // Its idle time is half a minute, checked every half minute.
    EXPECT_EQ(host->wait(45s), 0);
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
