// Keystroke to paint: the echo of a key the pane sent is painted as it arrives, while other output
// waits for the next frame.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// Members initialise in declaration order, so the QApplication from qtApp() exists before the view
// is built. The constructor then sizes and shows the view and attaches it to session "s1" before
// each test.
struct PaneEcho : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    HostTerminalView view;

    PaneEcho() {
        view.resize(800, 480);
        view.show();
        f.terminals->connect();
        f.terminals->attachSession(view, "s1", std::nullopt);
    }
    // Waits until the view has no paint pending, then drains the event queue. A failing ASSERT
    // inside this helper returns only from settle, not from the test.
    void settle() {
        ASSERT_TRUE(waitFor([this] { return !view.paintPending(); }));
        QCoreApplication::processEvents();
    }
    void type(int code, const QString& text) {
        // sendEvent delivers the key synchronously, so the link's inputs already hold what the
        // view sent when type returns.
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(&view, &e);
    }
};

} // namespace

TEST_F(PaneEcho, TheEchoOfAKeyIsPaintedAsItArrives) {
    f.link().output("s1", "$ ");
    view.repaint();
    settle();
    struct Case {
        int key;
        QString text;
        std::string sent;
        std::string echo;
        std::string shown;
    };
    // Backspace types "\b", but the pane sends DEL (0x7f). Its echo "\b \b" blanks the last cell,
    // so "$ ab" becomes "$ a".
    const Case cases[] = {
        {Qt::Key_A, "a", "a", "a", "$ a"},
        {Qt::Key_B, "b", "b", "b", "$ ab"},
        {Qt::Key_Backspace, "\b", "\x7f", "\b \b", "$ a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        type(c.key, c.text);
        auto inputs = f.link().inputs();
        ASSERT_FALSE(inputs.empty());
        EXPECT_EQ(inputs.back().second, c.sent);
        // The painted-row counter is read just before the echo, so the rise checked below has to
        // happen inside output itself.
        uint64_t before = view.paintedRows();
        f.link().output("s1", c.echo);
        EXPECT_GT(view.paintedRows(), before) << "the echo waited for a frame";
        EXPECT_FALSE(view.paintPending());
        // Taking one character past the expected text checks that the first row ends there, for
        // example with no "b" left after the backspace.
        EXPECT_EQ(view.screenText().substr(0, c.shown.size() + 1), c.shown + "\n");
    }

    // Output that follows no key waits for its frame, as a flood of output does.
    uint64_t before = view.paintedRows();
    f.link().output("s1", "c");
    EXPECT_EQ(view.paintedRows(), before);
    EXPECT_TRUE(view.paintPending());
    settle();
    EXPECT_GT(view.paintedRows(), before);
}
