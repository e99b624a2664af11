#pragma once
// The test process's one Qt application, made on first use and never destroyed: these tests send
// input and open windows, and Qt's input devices must not outlive the application at exit.

#include <QApplication>
#include <cstdlib>

namespace welmo::testing_mymacs {

inline QApplication& windowApp() {
    static int argc = 1;
    static char name[] = "test_mymacs";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

} // namespace welmo::testing_mymacs
