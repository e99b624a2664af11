#pragma once
// An X server of the test process's own (Xvfb on the first free display, told through -displayfd),
// started on first use and kept until the process ends, and the one Qt application of the process:
// on that display, or offscreen when there is no X server. Qt takes its platform once per process,
// so every test here asks for the application through app() and none makes its own.

#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/XServer.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace welmo::test {

struct XDisplay {
    platform::fake::TempDir tmp;
    std::unique_ptr<test_app::XServer> server;
    std::string display;
    std::string skipped;
    std::unique_ptr<QApplication> app;

    XDisplay() {
        server = std::make_unique<test_app::XServer>(tmp, test_app::environmentIn(tmp), "1280x1024x24");
        if (!server->skipped.empty()) {
            skipped = server->skipped;
            return;
        }
        display = server->display;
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
