/*
 * Starts a private Xvfb server and runs programs such as xdotool against it. Xvfb picks its own
 * display number and reports it through a pipe, which start reads before building a copy of the
 * caller's environment with DISPLAY added. run, xdo, visibleWindows and windowName all use that
 * environment, so they need a successful start first; until then env_ is empty and name_ is blank.
 */
#pragma once
// An X server of the test's own (Xvfb on a display number it picks itself) and xdotool to press
// keys on it, as a user's keyboard would.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/Background.hpp"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::test_terminal {

inline const char* kXvfb = "/usr/bin/Xvfb";
inline const char* kXdotool = "/usr/bin/xdotool";

// Checks the condition, then sleeps 50 ms between checks, until it holds (true) or the limit has
// passed (false). The condition is checked once more after the last sleep. With the 30 s default
// that is about 600 checks.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class XvfbDisplay {
  public:
    // Why the display cannot be had; empty when it runs.
    std::string start(const platform::fake::TempDir& tmp, const std::vector<std::string>& env) {
        // Both tools are checked before anything is started, so a missing xdotool never leaves a
        // server behind.
        for (const char* tool : {kXvfb, kXdotool}) {
            if (!platform::pathExists(tool)) {
                return std::string(tool) + " is not installed";
            }
        }
        // Xvfb is told to write its display number to fd 3, and the write end of this pipe is
        // handed to Background for that; O_CLOEXEC keeps both ends out of any other child.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return "no pipe";
        }
        // -noreset: a server that resets as its last client leaves drops the client connecting
        // meanwhile, and a busy machine makes that moment long.
        xvfb_ = std::make_unique<test_app::Background>(
            std::vector<std::string>{kXvfb, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
                                     "tcp", "-noreset"},
            env, tmp / "xvfb", fds[1]);
        ::close(fds[1]);
        // The parent's copy of the write end is already closed here, so read returns 0 once Xvfb's
        // end closes instead of waiting for the deadline.
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Reads until a newline arrives or 15 s pass; each poll waits at most 100 ms so the
        // deadline is checked often.
        while (std::chrono::steady_clock::now() < end && text.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            // End of file or a read error means Xvfb closed the pipe or exited before sending a
            // whole line.
            if (n <= 0) {
                break;
            }
            text.append(buf, size_t(n));
        }
        ::close(fds[0]);
        // Without a complete line the display number is unknown, and the server's error output is
        // the only explanation offered.
        if (text.find('\n') == std::string::npos) {
            return "Xvfb could not start: " + xvfb_->errors();
        }
        // If Xvfb writes "99\n", the name becomes ":99".
        name_ = ":" + text.substr(0, text.find('\n'));
        env_ = env;
        env_.push_back("DISPLAY=" + name_);
        return {};
    }

    const std::string& name() const { return name_; }
    const std::vector<std::string>& env() const { return env_; }

    // A program run on this display, to its end.
    ChildResult run(const std::string& program, std::vector<std::string> args) const {
        // Every child gets this display's environment and a 20 s timeout.
        ChildSpec spec;
        spec.program = program;
        spec.arguments = std::move(args);
        spec.environment = env_;
        spec.timeout = std::chrono::seconds(20);
        return runChild(spec);
    }
    // Only the output is kept; the exit status is dropped.
    std::string xdo(std::vector<std::string> args) const { return run(kXdotool, std::move(args)).output; }
    std::vector<std::string> visibleWindows(pid_t pid) const {
        // xdotool prints one window id per line, and the name pattern "." matches any window whose
        // name has at least one character; blank lines are skipped.
        std::istringstream lines(
            xdo({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "."}));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::string windowName(const std::string& id) const {
        std::string name = xdo({"getwindowname", id});
        // xdotool ends the name with a newline, which is stripped so callers can compare the title
        // directly.
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        return name;
    }

  private:
    std::unique_ptr<test_app::Background> xvfb_;
    std::string name_;
    std::vector<std::string> env_;
};

} // namespace welmo::test_terminal
