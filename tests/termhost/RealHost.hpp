/*
 * Starts the real host binary as a child process under a temporary home and data folder, and gives
 * its tests a client connected to it. Child spawns a program with the test's variables merged over
 * this process's environment, stdin from /dev/null and stdout and stderr into one log file, and
 * kills and reaps it on destruction unless a wait already saw it end. RealHost builds on Child: a
 * test calls startHost, then waitForSocket until the socket accepts a connection, and only then
 * client, which has already sent its hello.
 */
#pragma once
// The real "tovwelmo term-host" started on a temporary home, and what its tests share.

#include "HostTestSupport.hpp"
#include "LoginShell.hpp"
#include "platform/Spawn.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace welmo::hosttest {

// A program started with a temporary home and data folder; killed when the test ends.
class Child {
  public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
          const std::string& output) {
        // Each inherited variable whose name extraEnv also sets is dropped, so with HOME=/x in
        // extraEnv the child sees only that HOME, not the inherited one beside it.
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
        // File actions run in order: descriptor 1 is already the log when it is duplicated onto 2,
        // so both streams land in the same file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        platform::SpawnAttributes attr(0);
        if (::posix_spawn(&pid_, cargv[0], &actions, attr.get(), cargv.data(), cenv.data()) != 0) {
            // A failed spawn leaves pid_ at -1, and the destructor then signals nothing.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // A set status_ means waitpid already reaped the process, so it is neither killed nor
        // waited for again.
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
                // Only a normal exit yields its code; a death by signal is stored as -1, so an
                // exit code of 0 can be told apart from a kill.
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
    // The launcher's tests hand the host their environment through this process's own.
    test_common::ScopedEnvironment environment;
    platform::fake::TempDir dir;
    std::string data = dir / "data";
    // The socket path follows from the XDG_DATA_HOME that env hands the host.
    std::string socket = data + "/TovikWelmo/term.sock";
    std::vector<std::string> env{"HOME=" + dir.path(), "XDG_DATA_HOME=" + data,
                                 "TMUX=/tmp/tmux-1/default,9,0", "STY=9.pts"};

    std::unique_ptr<Child> startHost(const std::string& log = "host.log") {
        // Each host writes its own log in the temporary folder, so a second host given another
        // name keeps the first one's log readable.
        auto child = std::make_unique<Child>(std::vector<std::string>{TOVWELMO, "term-host"}, env, dir / log);
        return child;
    }
    bool waitForSocket() {
        // The file existing is not enough: a connection must also succeed, within 10 s.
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
        // Empty when no "created" reply came or it carried no session.
        return created && created->session ? *created->session : "";
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type;
    // lstat reports a link itself, not its target.
    return st.st_mode & 07777;
}

} // namespace welmo::hosttest
