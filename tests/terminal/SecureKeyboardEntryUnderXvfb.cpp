// Secure keyboard entry in the running application on an X server of the test's own: with the
// setting on, the active terminal window holds the keyboard, so another program's keyboard grab
// fails while keys still reach the shell; when another window takes the focus the keyboard is free
// again, and it is held again when the terminal window comes back.
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
// Last: Xlib's macros.
#include <X11/Xlib.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Another program on the display, trying the keyboard grab an eavesdropper would make.
struct OtherClient {
    Display* d = nullptr;
    Window own = 0;

    explicit OtherClient(const std::string& display) {
        d = XOpenDisplay(display.c_str());
        if (d != nullptr) {
            own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 20, 20, 0, 0, 0);
            XSelectInput(d, own, StructureNotifyMask);
        }
    }
    ~OtherClient() {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }
    // True when this client got the keyboard (it lets it go again at once).
    bool grabsKeyboard() {
        int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) {
            XUngrabKeyboard(d, CurrentTime);
        }
        XSync(d, False);
        return status == GrabSuccess;
    }
    // Its own window takes the input focus, as a click on another program's window gives it.
    void takeFocus() {
        XMapWindow(d, own);
        XSync(d, False);
        for (XEvent e; !(XCheckTypedWindowEvent(d, own, MapNotify, &e));) {
            std::this_thread::sleep_for(10ms);
        }
        XSetInputFocus(d, own, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    // Gives the focus to another window, as a window manager does on a click into it.
    void giveFocus(Window window) {
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        XSync(d, False);
    }
};

} // namespace

TEST(SecureKeyboardEntry, TheActiveTerminalWindowHoldsTheKeyboard) {
    if (!platform::pathExists(kXdotool)) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    platform::fake::TempDir tmp;
    ::mkdir((tmp / "home").c_str(), 0700);
    XServer x(tmp, environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    ::mkdir((tmp / "config").c_str(), 0700);
    platform::QtUserDefaults(tmp / "config/TovikWelmo/TovikWelmo.conf").write("terminalSecureInput", "true");
    std::string socket = tmp / "data/TovikWelmo/term.sock";
    Background app({TOVIK_WELMO, "--new-terminal"}, x.env(), tmp / "app");
    struct EndHost {
        std::string socket;
        ~EndHost() {
            if (auto pid = test_terminal::listenerPid(socket)) {
                ::kill(*pid, SIGKILL);
            }
        }
    } endHost{socket};

    std::string window;
    ASSERT_TRUE(eventually([&] {
        std::istringstream ids(
            x.xdotool({"search", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", "."})
                .value_or(""));
        for (std::string id; std::getline(ids, id);) {
            auto name = x.xdotool({"getwindowname", id}).value_or("");
            if (!id.empty() && name.rfind("Tovik Welmo", 0) != 0) {
                window = id;
            }
        }
        return !window.empty();
    })) << app.errors();
    ASSERT_TRUE(eventually([&] { return test_terminal::hostView(socket).has_value(); })) << app.errors();

    OtherClient other(x.display);
    ASSERT_NE(other.d, nullptr);
    // The new window is the active one.
    x.xdotool({"windowfocus", "--sync", window});
    EXPECT_TRUE(eventually([&] { return !other.grabsKeyboard(); })) << app.errors();

    // Held, the keyboard still types into the shell.
    x.xdotool({"type", "--delay", "30", "echo held-$((6*7))"});
    x.xdotool({"key", "Return"});
    EXPECT_TRUE(eventually([&] {
        auto v = test_terminal::hostView(socket);
        return v && v->screen.find("\nheld-42\n") != std::string::npos;
    }));

    // Another program's window takes the focus: the keyboard is free; back again, it is held.
    other.takeFocus();
    EXPECT_TRUE(eventually([&] { return other.grabsKeyboard(); })) << app.errors();
    x.xdotool({"windowfocus", "--sync", window});
    EXPECT_TRUE(eventually([&] { return !other.grabsKeyboard(); })) << app.errors();

    // A second tab, then the first one again by its tab (the left half of the bar atop the
    // window): the keyboard stays held and types into the first tab's shell.
    x.xdotool({"key", "ctrl+shift+t"});
    ASSERT_TRUE(eventually([&] { return test_terminal::hostView(socket, 1).has_value(); })) << app.errors();
    EXPECT_TRUE(eventually([&] { return !other.grabsKeyboard(); })) << app.errors();
    x.xdotool({"mousemove", "--window", window, "100", "10", "click", "1"});
    x.xdotool({"type", "--delay", "30", "echo back-$((2*3))"});
    x.xdotool({"key", "Return"});
    EXPECT_TRUE(eventually([&] {
        auto v = test_terminal::hostView(socket);
        return v && v->screen.find("\nback-6\n") != std::string::npos;
    })) << app.errors();
    EXPECT_FALSE(other.grabsKeyboard());

    // Closing one tab leaves the other holding the keyboard; closing the last closes the window,
    // and the application, still running, holds nothing.
    x.xdotool({"key", "ctrl+shift+w"});
    ASSERT_TRUE(eventually([&] { return !test_terminal::hostView(socket, 1).has_value(); })) << app.errors();
    EXPECT_FALSE(other.grabsKeyboard());
    x.xdotool({"key", "ctrl+shift+w"});
    ASSERT_TRUE(eventually([&] { return !test_terminal::hostView(socket).has_value(); })) << app.errors();
    EXPECT_TRUE(eventually([&] { return other.grabsKeyboard(); })) << app.errors();
    EXPECT_EQ(::kill(app.pid(), 0), 0) << "the application ended with its last terminal window";
}

// A menu of the application's own takes the keyboard while it is open and lets go of it when it
// closes; the terminal window, still active, holds the keyboard again.
TEST(SecureKeyboardEntry, AMenuThatClosesLeavesTheKeyboardHeld) {
    platform::fake::TempDir tmp;
    XServer x(tmp, environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test_terminal::qtApp();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    settings.setBoolean("terminalSecureInput", true);
    auto secure =
        std::make_shared<TerminalSecureInput>(settings, platform::makeX11KeyboardGrab(x11->connection()));
    auto* window = new TerminalWindowController(std::weak_ptr<Terminals>(), false);
    window->setSecureInput(secure);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(test_terminal::waitFor([&] { return window->isActiveWindow() && secure->isOn(); }));
    OtherClient other(x.display);
    ASSERT_NE(other.d, nullptr);
    EXPECT_FALSE(other.grabsKeyboard());

    auto* menu = new QMenu(window);
    menu->addAction("Копировать");
    menu->popup(window->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(test_terminal::waitFor([&] { return menu->isVisible(); }));
    menu->close();
    ASSERT_TRUE(test_terminal::waitFor([&] { return !menu->isVisible(); }));
    // The focus is back in the window.
    ASSERT_TRUE(test_terminal::waitFor([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && focus->window() == window;
    }));
    EXPECT_TRUE(test_terminal::waitFor([&] { return !other.grabsKeyboard(); }, 5000));
    delete window;
}

// Terminal windows are pages of a frame, and the frame is the window the desktop activates: the
// keyboard is held for it whichever page shows, stays held as tabs are switched and closed, goes
// when another program takes the focus, and is let go when the frame closes.
TEST(SecureKeyboardEntry, AFrameHoldsTheKeyboardWhicheverPageShows) {
    platform::fake::TempDir tmp;
    XServer x(tmp, environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test_terminal::qtApp();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    settings.setBoolean("terminalSecureInput", true);
    auto secure =
        std::make_shared<TerminalSecureInput>(settings, platform::makeX11KeyboardGrab(x11->connection()));
    test_terminal::ClientFixture f;
    f.terminals->connect();
    QPointer<TerminalFrame> frame = new TerminalFrame(false);
    auto page = [&] {
        auto* w = new TerminalWindowController(f.terminals, false);
        w->setSecureInput(secure);
        w->setAsker([](const TerminalWindowTexts::CloseQuestion&) { return 0; });
        frame->addPage(w);
        return w;
    };
    TerminalWindowController* first = page();
    TerminalWindowController* second = page();
    frame->present(first);
    ASSERT_TRUE(test_terminal::waitFor([&] { return frame->isActiveWindow(); }));
    OtherClient other(x.display);
    ASSERT_NE(other.d, nullptr);
    EXPECT_TRUE(test_terminal::waitFor([&] { return secure->isOn(); }));
    EXPECT_FALSE(other.grabsKeyboard());

    // Switching tabs keeps it held, and so does closing a tab while others remain.
    frame->tabBar()->setCurrentIndex(1);
    ASSERT_EQ(frame->current(), second);
    QApplication::processEvents();
    EXPECT_TRUE(secure->isOn());
    EXPECT_FALSE(other.grabsKeyboard());
    second->close();
    ASSERT_TRUE(test_terminal::waitFor([&] { return frame && frame->pages().size() == 1; }));
    EXPECT_TRUE(secure->isOn());
    EXPECT_FALSE(other.grabsKeyboard());

    // Another program takes the focus: the keyboard is free; back again, it is held.
    other.takeFocus();
    EXPECT_TRUE(test_terminal::waitFor([&] { return !secure->isOn(); }));
    EXPECT_TRUE(other.grabsKeyboard());
    other.giveFocus(Window(frame->winId()));
    EXPECT_TRUE(test_terminal::waitFor([&] { return secure->isOn(); }));
    EXPECT_FALSE(other.grabsKeyboard());

    // The frame closes with its last page: nothing is held any more.
    frame->close();
    EXPECT_TRUE(test_terminal::waitFor([&] { return frame.isNull(); }));
    EXPECT_FALSE(secure->isOn());
    EXPECT_TRUE(other.grabsKeyboard());
}
