#pragma once
// The one Qt application object of this test process, made by whichever test needs it first and
// kept to the end: a test's own, ended with it, would leave the next test with no application.

#include <QCoreApplication>

namespace welmo::test_status {

inline QCoreApplication& coreApp() {
    static int argc = 1;
    static char name[] = "Tovik Welmo";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}

} // namespace welmo::test_status
