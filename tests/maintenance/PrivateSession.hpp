#pragma once
// A desktop session of the test's own: an X server (Xvfb, on the display number it picks itself)
// and a session bus (a private dbus-daemon that starts the desktop's bus services on demand, such
// as the Trash's), with a fixture home. Whatever cannot be had is named in `skipped`.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/SocketListens.hpp"

#include <QCoreApplication>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::testing_maintenance {

class PrivateSession {
  public:
    PrivateSession() {
        std::filesystem::create_directories(home());
        ::mkdir((tmp_ / "run").c_str(), 0700);
        env_ = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home(), "XDG_RUNTIME_DIR=" + tmp_ / "run",
                "LANG=C.UTF-8", "QT_QPA_PLATFORM=xcb"};
        if (!startX()) {
            return;
        }
        startBus();
    }

    const std::string& skipped() const { return skipped_; }
    std::string home() const { return tmp_ / "home"; }
    std::string path(const std::string& name) const { return tmp_ / name; }
    std::string busAddress() const { return "unix:path=" + tmp_ / "bus"; }
    const std::vector<std::string>& environment() const { return env_; }

    // Runs a program in the session; the event loop of this process is served meanwhile, so that
    // services it offers on the bus answer.
    ChildResult run(const std::string& program, std::vector<std::string> arguments, std::string input = {},
                    std::chrono::seconds limit = std::chrono::seconds(300)) const {
        ChildSpec spec = this->spec(program, std::move(arguments), limit);
        if (!input.empty()) {
            spec.input = std::move(input);
        }
        auto running = std::async(std::launch::async, [spec] { return runChild(spec); });
        while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            if (QCoreApplication::instance()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        }
        return running.get();
    }

    // A program in the session, for a caller that runs it itself.
    ChildSpec spec(const std::string& program, std::vector<std::string> arguments,
                   std::chrono::seconds limit = std::chrono::seconds(300)) const {
        ChildSpec spec;
        spec.program = program;
        spec.arguments = std::move(arguments);
        spec.environment = env_;
        spec.captureError = true;
        spec.timeout = limit;
        return spec;
    }

  private:
    bool startX() {
        const char* xvfb = "/usr/bin/Xvfb";
        if (!platform::pathExists(xvfb)) {
            skipped_ = "Xvfb is not installed (scripts/install-deps installs it)";
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            skipped_ = "no pipe for Xvfb";
            return false;
        }
        // -noreset: a server that resets as its last client leaves drops the client connecting
        // meanwhile, and a busy machine makes that moment long.
        x_ = std::make_unique<test_app::Background>(std::vector<std::string>{xvfb, "-displayfd", "3",
                                                                             "-screen", "0", "1280x1024x24",
                                                                             "-nolisten", "tcp", "-noreset"},
                                                    env_, tmp_ / "xvfb", fds[1]);
        ::close(fds[1]);
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && text.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            text.append(buf, size_t(n));
        }
        ::close(fds[0]);
        if (text.find('\n') == std::string::npos) {
            skipped_ = "Xvfb did not start: " + x_->errors();
            return false;
        }
        env_.push_back("DISPLAY=:" + text.substr(0, text.find('\n')));
        return true;
    }

    void startBus() {
        const char* daemon = "/usr/bin/dbus-daemon";
        if (!platform::pathExists(daemon)) {
            skipped_ = "dbus-daemon is not installed (scripts/install-deps installs it)";
            return;
        }
        std::ofstream(tmp_ / "bus.conf")
            << "<busconfig><type>session</type><listen>" << busAddress()
            << "</listen><standard_session_servicedirs/><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        bus_ = std::make_unique<test_app::Background>(
            std::vector<std::string>{daemon, "--nofork", "--config-file=" + tmp_ / "bus.conf"}, env_,
            tmp_ / "dbus");
        for (int i = 0; i < 1000 && !test_app::socketListens(tmp_ / "bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!test_app::socketListens(tmp_ / "bus")) {
            skipped_ = "the private session bus did not start";
            return;
        }
        env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress());
    }

    platform::fake::TempDir tmp_;
    std::vector<std::string> env_;
    // The bus goes before the X server; the bus's own services go with it.
    std::unique_ptr<test_app::Background> x_;
    std::unique_ptr<test_app::Background> bus_;
    std::string skipped_;
};

// Every entry below the folder with its kind and size ("d" or "f SIZE" or "l TARGET"), by path,
// leaving out the folders given.
inline std::map<std::string, std::string> listTree(const std::string& root,
                                                   const std::vector<std::string>& except = {}) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string p = it->path().string();
        bool left = false;
        for (const auto& e : except) {
            left = left || p == e || p.rfind(e + "/", 0) == 0;
        }
        if (left) {
            if (it->is_directory(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        auto status = it->symlink_status(ec);
        if (std::filesystem::is_symlink(status)) {
            out[p] = "l " + std::filesystem::read_symlink(it->path(), ec).string();
        } else if (std::filesystem::is_directory(status)) {
            out[p] = "d";
        } else {
            out[p] = "f " + std::to_string(std::filesystem::file_size(it->path(), ec));
        }
    }
    return out;
}

} // namespace welmo::testing_maintenance
