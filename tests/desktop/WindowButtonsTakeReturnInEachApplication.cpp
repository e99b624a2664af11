// Qt applications made one after another in one process, as this program's tests make them: Return
// presses a keyboard-reachable button in each of them, not only in the first.

#include "Desktop.hpp"
#include "Tovik_Welmo/common/ui/Keyboard.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

TEST(OneApplicationAfterAnother, ReturnPressesAKeyboardButtonInEach) {
    if (QCoreApplication::instance()) {
        GTEST_SKIP() << "the Qt application of this process is already made";
    }
    for (int made = 1; made <= 5; ++made) {
        // Off any screen whatever display an earlier test left in the environment.
        int argc = 3;
        char name[] = "test_desktop";
        char platform[] = "-platform";
        char offscreen[] = "offscreen";
        char* argv[] = {name, platform, offscreen, nullptr};
        QApplication app(argc, argv);
        int clicks = 0;
        QPushButton button("Готово");
        reachableByKeyboard(&button);
        QObject::connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&button, &press);
        EXPECT_TRUE(eventually([&] { return clicks == 1; }))
            << "Return pressed nothing in application " << made;
    }
}

} // namespace
