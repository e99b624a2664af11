#pragma once
// A child whose program starts another one in its place (exec) each time the test says so, the way
// a launcher script ends in the real program or a program starts itself again with other arguments.
// Each step is one line on its standard input, a socket the test holds. It may be laid out without
// address randomization, as `setarch -R` starts a program. Killed and reaped when the object goes.

#include "platform/fake/CStrings.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/personality.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace welmo::platform::fake {

// Programs for it, as shell scripts. The launcher waits for a line, then starts the rest of its
// arguments in its place; the counter waits for a line, then starts itself again with its number
// one up (arguments as long as before, up to 9).
inline constexpr const char* kLauncherScript = "#!/bin/sh\nread line || exit 1\nexec \"$@\"\n";
inline constexpr const char* kCounterScript = "#!/bin/sh\nread line || exit 1\nexec \"$0\" $(($1 + 1))\n";

// Writes the script as a program of the owner's, its folder made when missing.
inline void writeScript(const std::string& file, const char* text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

class SteppedChild {
  public:
    SteppedChild(const std::string& file, const std::vector<std::string>& arguments, bool fixedLayout) {
        // Everything the child touches is made before the fork.
        const std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
        auto argv = cStrings(arguments);
        auto envp = cStrings(environment);
        // A socket rather than a pipe: a step written to a child that has gone fails instead of
        // raising SIGPIPE in the test.
        int input[2];
        int report[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
            return;
        }
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            bool ready = ::dup2(input[0], 0) == 0;
            if (ready && fixedLayout) {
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
        ::close(input[0]);
        ::close(report[1]);
        input_ = input[1];
        // The pipe closes on exec, so an empty read means the child runs the program.
        int error = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        started_ = pid_ > 0 && n == 0;
    }
    ~SteppedChild() {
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
    SteppedChild(const SteppedChild&) = delete;
    SteppedChild& operator=(const SteppedChild&) = delete;

    pid_t pid() const { return pid_; }
    explicit operator bool() const { return started_; }

    // Lets the program go on to its next step; false when the child no longer reads.
    bool step() {
        const char line = '\n';
        ssize_t n;
        do {
            n = ::send(input_, &line, 1, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool started_ = false;
};

} // namespace welmo::platform::fake
