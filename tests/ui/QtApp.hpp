#pragma once
// The one Qt application object of a test process, made on first use (offscreen unless the
// environment names a platform).

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <functional>

namespace welmo::test_ui {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt's own clean-up at exit runs after its globals are gone and crashes once a
    // theme icon was drawn or a window outlives its test.
    static auto* application = new QApplication(argc, argv);
    return *application;
}

// Serves the event loop until the condition holds or the time is up; true when it holds.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace welmo::test_ui
