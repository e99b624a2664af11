#pragma once
// A program running beside the test: its own environment, standard output and error into files,
// optionally one more descriptor handed down; ended (SIGTERM, then SIGKILL) and reaped when it goes.

#include "platform/Files.hpp"
#include "platform/fake/CStrings.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::test_app {

// Polls `condition` until it holds or `limit` has passed (generous, for a loaded machine).
inline bool pollUntil(const std::function<bool()>& condition,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class Background {
  public:
    // `extraFd`, when not negative, becomes descriptor 3 of the child.
    Background(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& logBase, int extraFd = -1)
        : out_(logBase + ".out"), err_(logBase + ".err") {
        auto argv = platform::fake::cStrings(args);
        auto envp = platform::fake::cStrings(env);
        int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (extraFd >= 0) {
                ::dup2(extraFd, 3);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }

    // Whether it still runs; reaps it when it has ended.
    bool running() {
        if (pid_ <= 0 || exited_) {
            return false;
        }
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }

    // Waits up to the time for it to end by itself; its wait status, or -1 when it still runs.
    int wait(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    void stop() {
        if (!running()) {
            return;
        }
        ::kill(pid_, SIGTERM);
        if (wait(std::chrono::seconds(5)) == -1) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(5));
        }
    }

    std::string output() const { return platform::readFile(out_).value_or(""); }
    std::string errors() const { return platform::readFile(err_).value_or(""); }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

} // namespace welmo::test_app
