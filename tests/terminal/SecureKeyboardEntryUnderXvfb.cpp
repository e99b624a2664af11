// Secure keyboard entry in the running application on an X server of the test's own: with the
// setting on, the active terminal window holds the keyboard, so another program's keyboard grab
// fails while keys still reach the shell; when another window takes the focus the keyboard is free
// again, and it is held again when the terminal window comes back.
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
// Last: Xlib's macros.
#include <X11/Xatom.h>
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

const char* const kOpenbox = "/usr/bin/openbox";

// The window manager has taken the screen.
bool windowManagerRuns(Display* d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data) == Success &&
                 count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

// Another program on the display, trying the keyboard grab an eavesdropper would make.
struct OtherClient {
    Display* d = nullptr;
    Window own = 0;
    bool mapped = false;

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
    // Holds the keyboard until it lets go, as a window manager does while it switches windows.
    bool holdKeyboard() {
        int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(d, False);
        return status == GrabSuccess;
    }
    void letGo() {
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
    }
    // Its own window takes the input focus, as a click on another program's window gives it.
    void takeFocus() {
        if (!mapped) {
            XMapWindow(d, own);
            XSync(d, False);
            for (XEvent e; !(XCheckTypedWindowEvent(d, own, MapNotify, &e));) {
                std::this_thread::sleep_for(10ms);
            }
            mapped = true;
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

// The X server has given the window the keyboard, as xdotool reads it.
bool keyboardIn(const XServer& x, const QWidget& window) {
    std::string focus = x.xdotool({"getwindowfocus"}).value_or("");
    while (!focus.empty() && focus.back() == '\n') {
        focus.pop_back();
    }
    return focus == std::to_string(window.winId());
}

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

// Under a window manager, as the owner uses it: a menu of the application's own takes the keyboard
// while it shows and, closing, lets go of it altogether, without the terminal window ever stopping
// being the active one; a sheet takes the activation while it shows. Whichever closed, and however,
// the terminal window holds the keyboard again.
TEST(SecureKeyboardEntry, AMenuThatClosesLeavesTheKeyboardHeld) {
    // The process's Qt application runs on this test's X server, which ends with the test.
    if (test_common::ranAloneElsewhere()) {
        return;
    }
    test_common::ScopedEnvironment environment;
    for (const char* tool : {kXdotool, kOpenbox}) {
        if (!platform::pathExists(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        }
    }
    platform::fake::TempDir tmp;
    ::mkdir((tmp / "home").c_str(), 0700);
    XServer x(tmp, environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    Background wm({kOpenbox, "--sm-disable"}, x.env(), tmp / "openbox");
    OtherClient other(x.display);
    ASSERT_NE(other.d, nullptr);
    ASSERT_TRUE(eventually([&] { return windowManagerRuns(other.d); }, 120s)) << wm.errors();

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
    // The pane's context menu as the application makes it.
    TerminalProfiles profiles(settings);
    SchemeMenuActions actions;
    actions.store = &profiles;
    SchemeMenuActions::setShared(&actions);
    struct Unshare {
        ~Unshare() { SchemeMenuActions::setShared(nullptr); }
    } unshare;
    // A client whose one session runs a program, so closing the window asks first.
    test_terminal::ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    auto running = test_terminal::sessionList({"S1"});
    (*running.sessions)[0].foreground = "sleep";

    QPointer<TerminalWindowController> window = new TerminalWindowController(f.terminals, false);
    struct Remove {
        QPointer<TerminalWindowController>& window;
        ~Remove() { delete window.data(); }
    } remove{window};
    window->setSecureInput(secure);
    HostTerminalView* pane = window->focusedView();
    ASSERT_NE(pane, nullptr);
    f.terminals->attachSession(*pane, "S1", std::nullopt);
    f.link().receive(running);
    window->show();
    const std::string id = std::to_string(window->winId());
    // The window manager may turn down an application's own request to be active on a busy
    // machine; a pager's request, once the window is mapped, it follows.
    // On a loaded machine the window manager may take as long to map it as it took to start.
    ASSERT_TRUE(test_terminal::waitFor([&] { return window->windowHandle()->isExposed(); }, 120000));
    x.xdotool({"windowactivate", id});
    ASSERT_TRUE(test_terminal::waitFor([&] { return window->isActiveWindow(); }, 120000))
        << "X focus " << x.xdotool({"getwindowfocus"}).value_or("(none)") << " for the window's " << id;
    ASSERT_TRUE(test_terminal::waitFor([&] { return secure->isOn(); }))
        << "active, yet the keyboard is not held; unavailable " << secure->unavailable();
    EXPECT_FALSE(other.grabsKeyboard());
    auto at = [&](QWidget* w, QPoint p) {
        QPoint in = w->mapTo(window.data(), p);
        return std::vector<std::string>{"mousemove", "--window", id, std::to_string(in.x()),
                                        std::to_string(in.y())};
    };
    auto press = [&](std::vector<std::string> move, const char* button) {
        move.insert(move.end(), {"click", button});
        x.xdotool(move);
    };
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_TRUE(bar != nullptr && !bar->actions().isEmpty());
    const QPoint firstMenu = bar->actionGeometry(bar->actions().front()).center();

    struct Case {
        const char* name;
        std::function<void()> open;
        const char* menu;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"the pane's menu, Escape",
         [&] {
             press(at(pane, {200, 150}), "3");
         },
         "paneContextMenu",
         [&] {
             x.xdotool({"key", "Escape"});
         }},
        {"the pane's menu, a click beside it",
         [&] {
             press(at(pane, {260, 180}), "3");
         },
         "paneContextMenu",
         [&] {
             press(at(pane, {60, 40}), "1");
         }},
        {"the menu bar's first menu, Escape", [&] { press(at(bar, firstMenu), "1"); }, nullptr,
         [&] {
             x.xdotool({"key", "Escape"});
         }},
        {"the pane's menu again, Escape",
         [&] {
             press(at(pane, {300, 250}), "3");
         },
         "paneContextMenu",
         [&] {
             x.xdotool({"key", "Escape"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(test_terminal::waitFor([&] {
            QWidget* popup = QApplication::activePopupWidget();
            return popup != nullptr && popup->isVisible() &&
                   (c.menu == nullptr || popup->objectName() == c.menu);
        }));
        // The menu holds the keyboard for the application while it shows.
        EXPECT_FALSE(other.grabsKeyboard());
        c.close();
        ASSERT_TRUE(test_terminal::waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_TRUE(test_terminal::waitFor(
            [&] { return window->isActiveWindow() && secure->isOn() && !other.grabsKeyboard(); }));
    }

    // The close question comes up as a sheet over the window; Escape cancels it, the window stays.
    // Escape goes where the X server has the keyboard: pressed while the window manager still moves
    // the focus, it reaches the window the sheet blocks and is dropped. So one press, once Qt calls
    // the sheet active and the server has given it the keyboard too.
    bool sheetShown = false;
    bool pressed = false;
    bool sheetStuck = false;
    std::string focusWhenStuck;
    QTimer answer;
    QElapsedTimer since;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* sheet = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (sheet == nullptr || !sheet->isVisible()) {
            return;
        }
        if (!sheetShown) {
            sheetShown = true;
            since.start();
        }
        if (since.elapsed() > 60000) {
            sheetStuck = true;
            focusWhenStuck = x.xdotool({"getwindowfocus"}).value_or("(none)") + " for the sheet's " +
                             std::to_string(sheet->winId());
            sheet->reject();
        } else if (!pressed && sheet->isActiveWindow() && keyboardIn(x, *sheet)) {
            pressed = true;
            x.xdotool({"key", "Escape"});
        }
    });
    answer.start(50);
    window->close();
    f.link().receive(running);
    ASSERT_TRUE(test_terminal::waitFor(
        [&] { return sheetShown && QApplication::activeModalWidget() == nullptr; }, 90000));
    answer.stop();
    EXPECT_FALSE(sheetStuck) << (pressed ? "the sheet did not take Escape"
                                         : "the sheet never had the keyboard")
                             << "; X focus " << focusWhenStuck;
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(test_terminal::waitFor(
        [&] { return window->isActiveWindow() && secure->isOn() && !other.grabsKeyboard(); }));

    // It closes without asking: nothing is held any more.
    window->setAsker([](const TerminalWindowTexts::CloseQuestion&) { return 1; });
    window->close();
    f.link().receive(running);
    ASSERT_TRUE(test_terminal::waitFor([&] { return !window || !window->isVisible(); }));
    EXPECT_TRUE(test_terminal::waitFor([&] { return !secure->isOn() && other.grabsKeyboard(); }));
}

// Terminal windows are pages of a frame, and the frame is the window the desktop activates: the
// keyboard is held for it whichever page shows, stays held as tabs are switched and closed, goes
// when another program takes the focus, and is let go when the frame closes.
TEST(SecureKeyboardEntry, AFrameHoldsTheKeyboardWhicheverPageShows) {
    if (test_common::ranAloneElsewhere()) {
        return;
    }
    test_common::ScopedEnvironment environment;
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

    // The frame becomes active again while another program holds the keyboard for a moment: once
    // that one lets go, the frame holds it.
    other.takeFocus();
    EXPECT_TRUE(test_terminal::waitFor([&] { return !secure->isOn(); }));
    ASSERT_TRUE(other.holdKeyboard());
    other.giveFocus(Window(frame->winId()));
    EXPECT_TRUE(test_terminal::waitFor([&] { return frame->isActiveWindow() && secure->unavailable(); }));
    other.letGo();
    EXPECT_TRUE(test_terminal::waitFor([&] { return secure->isOn() && !other.grabsKeyboard(); }));

    // The frame closes with its last page: nothing is held any more.
    frame->close();
    EXPECT_TRUE(test_terminal::waitFor([&] { return frame.isNull(); }));
    EXPECT_FALSE(secure->isOn());
    EXPECT_TRUE(other.grabsKeyboard());
}
