#pragma once
// A private X server for one test: Xvfb on a display number it picks itself (so tests running side
// by side never share one), optionally a tray host on it, and xdotool to click as the owner would.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::test_app {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";
inline constexpr const char* kTrayer = "/usr/bin/trayer";
inline constexpr const char* kXdotool = "/usr/bin/xdotool";

class XServer {
  public:
    // An empty `skipped` means the server runs at `display`.
    XServer(const platform::fake::TempDir& tmp, std::vector<std::string> env,
            const char* screen = "1024x768x24")
        : env_(std::move(env)) {
        if (!platform::pathExists(kXvfb)) {
            skipped = "Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            skipped = "no pipe for Xvfb";
            return;
        }
        // -noreset: a server that resets as its last client leaves drops the client connecting
        // meanwhile (one xdotool call ending as the next begins), and a busy machine makes that
        // moment long.
        xvfb_ =
            std::make_unique<Background>(std::vector<std::string>{kXvfb, "-displayfd", "3", "-screen", "0",
                                                                  screen, "-nolisten", "tcp", "-noreset"},
                                         env_, tmp / "xvfb", fds[1]);
        ::close(fds[1]);
        auto shown = readDisplay(fds[0], std::chrono::seconds(20));
        ::close(fds[0]);
        if (!shown) {
            skipped = "Xvfb could not start: " + xvfb_->errors();
            return;
        }
        display = *shown;
        env_.push_back("DISPLAY=" + display);
    }

    std::string display;
    std::string skipped;
    // The environment given, with DISPLAY set to this server.
    const std::vector<std::string>& env() const { return env_; }
    // The server's process, for a test that stops it.
    pid_t serverPid() const { return xvfb_ ? xvfb_->pid() : -1; }

    // trayer along one edge of the screen; false when it took no tray within the time.
    bool startTray(const platform::fake::TempDir& tmp, const std::string& edge, std::string& why) {
        if (!platform::pathExists(kTrayer)) {
            why = "trayer is not installed (scripts/install-deps installs it)";
            return false;
        }
        tray_ = std::make_unique<Background>(
            std::vector<std::string>{kTrayer, "--edge", edge, "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--transparent", "false", "--tint", "0xececec"},
            env_, tmp / ("trayer-" + edge));
        // trayer owns the tray selection once it can take icons; xdotool tells by its window.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < end;) {
            auto found = xdotool({"search", "--classname", "panel"});
            if (found && !found->empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        why = "trayer took no tray: " + tray_->errors();
        return false;
    }

    // xdotool's output, or nothing when it failed or is missing.
    std::optional<std::string> xdotool(const std::vector<std::string>& arguments) const {
        if (!platform::pathExists(kXdotool)) {
            return std::nullopt;
        }
        ChildSpec spec;
        spec.program = kXdotool;
        spec.arguments = arguments;
        spec.environment = env_;
        auto r = runChild(spec);
        if (!r.succeeded()) {
            return std::nullopt;
        }
        return r.output;
    }

    // A click as a hand makes it: the button held down for a moment before it is let go.
    bool click(int x, int y) const {
        return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1",
                        "sleep", "0.15", "mouseup", "1"})
            .has_value();
    }

  private:
    // The number Xvfb writes to its -displayfd once it listens, or nothing within the time.
    static std::optional<std::string> readDisplay(int fd, std::chrono::milliseconds limit) {
        std::string text;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[32];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            text.append(buf, size_t(n));
            if (text.find('\n') != std::string::npos) {
                return ":" + text.substr(0, text.find('\n'));
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> env_;
    std::unique_ptr<Background> xvfb_;
    std::unique_ptr<Background> tray_;
};

} // namespace welmo::test_app
