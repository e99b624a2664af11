#pragma once
// A child started the way a shell starts one: the file to run, the first argument as typed, a
// working folder and an environment of its own. It is killed and reaped when the object goes.

#include "platform/fake/CStrings.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::platform::fake {

class StartedChild {
  public:
    StartedChild(const std::string& file, const std::vector<std::string>& arguments,
                 const std::string& folder, const std::vector<std::string>& environment) {
        // Everything the child touches is made before the fork.
        auto argv = cStrings(arguments);
        auto envp = cStrings(environment);
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            if (folder.empty() || ::chdir(folder.c_str()) == 0) {
                ::execve(file.c_str(), argv.data(), envp.data());
            }
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(report[1]);
        // The pipe closes on exec, so an empty read means the child runs the new program.
        int error = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        started_ = pid_ > 0 && n == 0;
        if (started_) {
            waitForExec(arguments);
        }
    }
    ~StartedChild() {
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

  private:
    // The kernel closes the pipe while the exec is still under way: until the new program's
    // arguments show, a reader may still find the old program's. Ends early if the child ends.
    void waitForExec(const std::vector<std::string>& arguments) const {
        std::string wanted;
        for (const auto& a : arguments) {
            wanted += a;
            wanted += '\0';
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string file = "/proc/" + std::to_string(pid_) + "/cmdline";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(file, std::ios::binary);
            std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            siginfo_t ended{};
            if (shown == wanted || ::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                ended.si_pid != 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    pid_t pid_ = -1;
    bool started_ = false;
};

} // namespace welmo::platform::fake
