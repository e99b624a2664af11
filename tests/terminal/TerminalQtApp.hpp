#pragma once
// The Qt application object of a terminal test process. It is never destroyed: the input devices
// that synthetic mouse and key events make on the way would be torn down after the parts of Qt
// they need at exit.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <functional>

namespace welmo::test_terminal {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "test_terminal";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Serves the event loop until the condition holds or the (generous) time is up.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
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

} // namespace welmo::test_terminal
