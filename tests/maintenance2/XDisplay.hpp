#pragma once
// An X server of the test process's own (Xvfb on the first free display, told through -displayfd),
// started on first use and kept until the process ends, and the one Qt application of the process:
// on that display, or offscreen when there is no X server. Qt takes its platform once per process,
// so every test here asks for the application through app() and none makes its own.

#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace welmo::test {

struct XDisplay {
    platform::fake::TempDir tmp;
    std::unique_ptr<test_app::Background> xvfb;
    std::string display;
    std::string skipped;
    std::unique_ptr<QApplication> app;

    XDisplay() {
        const char* xvfbPath = "/usr/bin/Xvfb";
        if (!platform::pathExists(xvfbPath)) {
            skipped = "Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            skipped = "no pipe for Xvfb";
            return;
        }
        xvfb = std::make_unique<test_app::Background>(std::vector<std::string>{xvfbPath, "-displayfd", "3",
                                                                               "-screen", "0", "1280x1024x24",
                                                                               "-nolisten", "tcp"},
                                                      test_app::environmentIn(tmp), tmp / "xvfb", fds[1]);
        ::close(fds[1]);
        auto shown = readDisplay(fds[0]);
        ::close(fds[0]);
        if (!shown) {
            skipped = "Xvfb could not start: " + xvfb->errors();
            return;
        }
        display = *shown;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "test_maintenance2";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle("Fusion");
    }

    // The display of the process; its skip reason is set when it has none.
    static XDisplay& shared() {
        if (!held()) {
            held() = std::make_unique<XDisplay>();
        }
        return *held();
    }
    // Ends the application and then the X server, while Qt's own globals still stand.
    static void release() { held().reset(); }

  private:
    static std::unique_ptr<XDisplay>& held() {
        static std::unique_ptr<XDisplay> display;
        return display;
    }

    // The number Xvfb writes once it listens, within a generous time.
    static std::optional<std::string> readDisplay(int fd) {
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
};

struct XDisplayRelease : ::testing::Environment {
    void TearDown() override { XDisplay::release(); }
};
inline ::testing::Environment* const xDisplayRelease =
    ::testing::AddGlobalTestEnvironment(new XDisplayRelease);

// The one Qt application of the test process: on the test's X server, else offscreen.
inline QApplication& app() {
    auto& x = XDisplay::shared();
    if (!x.app) {
        static int argc = 1;
        static char name[] = "test_maintenance2";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        x.app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle("Fusion");
    }
    return *x.app;
}

// Serves the event loop until the condition holds or the time is up; true when it holds.
inline bool eventually(const std::function<bool()>& condition, int seconds = 30) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace welmo::test
