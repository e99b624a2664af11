#pragma once
// A child started the way a shell starts one: the file to run, the first argument as typed, a
// working folder and an environment of its own. It is killed and reaped when the object goes.
// A child may also take steps: its standard input is then a socket the test writes a line into per
// step, as a launcher script waits to start the real program in its place (exec). It may be laid
// out without address randomization, as `setarch -R` starts a program.

#include "platform/fake/CStrings.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/personality.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::platform::fake {

// Programs for a child that takes steps, as shell scripts. The launcher waits for a line, then
// starts the rest of its arguments in its place; the counter waits for a line, then starts itself
// again with its number one up (arguments as long as before, up to 9).
inline constexpr const char* kLauncherScript = "#!/bin/sh\nread line || exit 1\nexec \"$@\"\n";
inline constexpr const char* kCounterScript = "#!/bin/sh\nread line || exit 1\nexec \"$0\" $(($1 + 1))\n";

// Writes the script as a program of the owner's, its folder made when missing.
inline void writeScript(const std::string& file, const char* text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

class StartedChild {
  public:
    struct Steps {
        bool fixedLayout = false;
    };

    StartedChild(const std::string& file, const std::vector<std::string>& arguments,
                 const std::string& folder, const std::vector<std::string>& environment,
                 std::optional<Steps> steps = std::nullopt) {
        // Everything the child touches is made before the fork.
        auto argv = cStrings(arguments);
        auto envp = cStrings(environment);
        // A socket rather than a pipe: a step written to a child that has gone fails instead of
        // raising SIGPIPE in the test.
        int input[2] = {-1, -1};
        if (steps && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
            return;
        }
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            if (steps) {
                ::close(input[0]);
                ::close(input[1]);
            }
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            bool ready = folder.empty() || ::chdir(folder.c_str()) == 0;
            if (ready && steps) {
                ready = ::dup2(input[0], 0) == 0;
            }
            if (ready && steps && steps->fixedLayout) {
                const int persona = ::personality(0xffffffff);
                ready = persona != -1 && ::personality(unsigned(persona) | ADDR_NO_RANDOMIZE) != -1;
            }
            if (ready) {
                ::execve(file.c_str(), argv.data(), envp.data());
            }
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(report[1]);
        if (steps) {
            ::close(input[0]);
            input_ = input[1];
        }
        // The pipe closes on exec, so an empty read means the child runs the new program.
        int error = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        started_ = pid_ > 0 && n == 0;
        // The steps wait for their own programs themselves.
        if (started_ && !steps) {
            waitForExec(arguments);
        }
    }
    ~StartedChild() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    pid_t pid() const { return pid_; }
    explicit operator bool() const { return started_; }

    // Lets a child started with steps go on to its next one; false when it no longer reads.
    bool step() {
        const char line = '\n';
        ssize_t n;
        do {
            n = ::send(input_, &line, 1, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }

  private:
    static std::string readAll(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The kernel closes the pipe while the exec is still under way: until the new program's
    // arguments show, a reader may still find the old program's, which are this one's. A program
    // that starts another in its place at once (an interpreter, unshare) may never show its own, so
    // any other arguments than this program's end the wait too. Ends early if the child ends.
    void waitForExec(const std::vector<std::string>& arguments) const {
        std::string wanted;
        for (const auto& a : arguments) {
            wanted += a;
            wanted += '\0';
        }
        const std::string own = readAll("/proc/self/cmdline");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string file = "/proc/" + std::to_string(pid_) + "/cmdline";
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string shown = readAll(file);
            siginfo_t ended{};
            if (shown == wanted || (!shown.empty() && shown != own) ||
                ::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    bool started_ = false;
};

} // namespace welmo::platform::fake
