#pragma once
// A desktop of the test process's own: Xvfb with openbox managing its windows, started on first use
// and kept until the process ends, and the one Qt application of the process on it. The pointer and
// the keyboard are xdotool's, as the owner's hand would be.

#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace welmo::test_desktop {

inline constexpr const char* kOpenbox = "/usr/bin/openbox";
inline constexpr const char* kXprop = "/usr/bin/xprop";
inline constexpr const char* kXterm = "/usr/bin/xterm";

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

inline constexpr const char* kDesktopScreen = "1280x1024x24";

struct Desktop {
    platform::fake::TempDir tmp;
    std::unique_ptr<test_app::XServer> x;
    std::unique_ptr<test_app::Background> wm;
    std::unique_ptr<QApplication> app;
    std::string screen;
    std::string skipped;

    // `screen` as Xvfb takes it: "1366x768x24".
    explicit Desktop(const char* screenSize = kDesktopScreen) : screen(screenSize) {
        for (const char* tool : {kOpenbox, kXprop, test_app::kXdotool}) {
            if (!platform::pathExists(tool)) {
                skipped = std::string(tool) + " is not installed (scripts/install-deps installs it)";
                return;
            }
        }
        if (QCoreApplication::instance()) {
            skipped = "the Qt application of this process is already on another display";
            return;
        }
        x = std::make_unique<test_app::XServer>(tmp, test_app::environmentIn(tmp), screenSize);
        if (!x->skipped.empty()) {
            skipped = x->skipped;
            return;
        }
        wm = std::make_unique<test_app::Background>(std::vector<std::string>{kOpenbox, "--sm-disable"},
                                                    x->env(), tmp / "openbox");
        ::setenv("DISPLAY", x->display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "test_desktop";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle("Fusion");
        // openbox names its check window once it manages the screen.
        bool managed = eventually([&] {
            return run(kXprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        });
        // Its check window comes before it takes the windows' requests, and a request made too early
        // is lost: a probe window is shown until openbox frames one.
        for (int tries = 0; managed && tries < 10; ++tries) {
            QWidget probe;
            probe.setGeometry(0, 0, 40, 40);
            probe.show();
            if (eventually([&] { return property(probe, "WM_STATE").find("Normal") != std::string::npos; },
                           3)) {
                break;
            }
            managed = tries + 1 < 10;
        }
        if (!managed) {
            skipped = "openbox did not start: " + wm->errors();
        }
    }

    // A tool's standard output, run on this display.
    std::string run(const char* tool, const std::vector<std::string>& arguments) const {
        ChildSpec spec;
        spec.program = tool;
        spec.arguments = arguments;
        spec.environment = x->env();
        return runChild(spec).output;
    }
    std::string xdotool(const std::vector<std::string>& arguments) const {
        return run(test_app::kXdotool, arguments);
    }
    // One property of a window as xprop prints it.
    std::string property(const QWidget& window, const std::string& name) const {
        return run(kXprop, {"-id", std::to_string(window.winId()), name});
    }
    // Whether the X server gives `window` the keyboard. Qt calls a window active on the window
    // manager's word, which may still move the focus a moment later: a key goes where the server says.
    bool keyboardIn(const QWidget& window) const {
        std::string focus = xdotool({"getwindowfocus"});
        while (!focus.empty() && focus.back() == '\n') {
            focus.pop_back();
        }
        return focus == std::to_string(window.winId());
    }
    // The pointer moved there and the left button pressed and let go, as a hand does.
    void moveTo(QPoint at) const {
        xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
    }
    void click(QPoint at) const { x->click(at.x(), at.y()); }

    // The process's one desktop, made on first use on a screen of that size (a later call for
    // another size gets it as it was made: see `screen`).
    static Desktop& shared(const char* screenSize = kDesktopScreen) {
        if (!held()) {
            held() = std::make_unique<Desktop>(screenSize);
        }
        return *held();
    }
    // Ends the application, then openbox and the X server, while Qt's own globals still stand.
    static void release() { held().reset(); }

  private:
    static std::unique_ptr<Desktop>& held() {
        static std::unique_ptr<Desktop> desktop;
        return desktop;
    }
};

struct DesktopRelease : ::testing::Environment {
    void TearDown() override { Desktop::release(); }
};
inline ::testing::Environment* const desktopRelease = ::testing::AddGlobalTestEnvironment(new DesktopRelease);

// Each test on the shared desktop; skipped where it cannot run.
struct OnTheDesktop : ::testing::Test {
    Desktop& desktop = Desktop::shared();
    void SetUp() override {
        if (!desktop.skipped.empty()) {
            GTEST_SKIP() << desktop.skipped;
        }
    }
};

// Each test on the shared desktop beside another program's window, an xterm it starts.
struct BesideAnotherProgram : OnTheDesktop {
    void SetUp() override {
        OnTheDesktop::SetUp();
        if (!IsSkipped() && !platform::pathExists(kXterm)) {
            GTEST_SKIP() << "xterm is not installed (scripts/install-deps installs it)";
        }
    }
};

// A widget shown and mapped by the window manager.
inline bool shownOnScreen(QWidget& w) {
    return eventually([&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); });
}

// The rectangle `xdotool getwindowgeometry` prints:
// "Window 123\n  Position: 10,20 (screen: 0)\n  Geometry: 300x24\n"; empty when it printed none.
inline QRect rectOf(const std::string& xdotoolGeometry) {
    int x = 0, y = 0, w = 0, h = 0;
    auto at = xdotoolGeometry.find("Position:");
    auto size = xdotoolGeometry.find("Geometry:");
    if (at == std::string::npos || size == std::string::npos) {
        return {};
    }
    std::sscanf(xdotoolGeometry.c_str() + at, "Position: %d,%d", &x, &y);
    std::sscanf(xdotoolGeometry.c_str() + size, "Geometry: %dx%d", &w, &h);
    return {x, y, w, h};
}

// The managed windows from the bottom of the stack to its top, as the window manager keeps them.
inline std::vector<unsigned long> stacking(const Desktop& desktop) {
    std::string text = desktop.run(kXprop, {"-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<unsigned long> ids;
    auto at = text.find('#');
    if (at == std::string::npos) {
        return ids;
    }
    std::istringstream list(text.substr(at + 1));
    for (std::string id; std::getline(list, id, ',');) {
        ids.push_back(std::stoul(id, nullptr, 16));
    }
    return ids;
}

// Whether `upper` is higher in the stack than `lower`; false while either is not in it.
inline bool above(const Desktop& desktop, unsigned long upper, unsigned long lower) {
    auto ids = stacking(desktop);
    auto u = std::find(ids.begin(), ids.end(), upper);
    auto l = std::find(ids.begin(), ids.end(), lower);
    return u != ids.end() && l != ids.end() && u > l;
}

// The keys that reach a widget of the window, wherever the application hands them; given a field,
// the keys handed to that field itself.
class KeysReaching final : public QObject {
  public:
    explicit KeysReaching(QWidget* window, QWidget* field = nullptr)
        : window_(window), field_(field), anyWidget_(field == nullptr) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (anyWidget_ ? window_ && widget->window() == window_ : field_ && widget == field_) {
            text += static_cast<QKeyEvent*>(event)->text();
        }
        return false;
    }
    QString text;

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> field_;
    bool anyWidget_;
};

// Minimised by the window manager, as the owner does it; false when it never was.
inline bool minimise(const Desktop& desktop, const QWidget& window) {
    desktop.xdotool({"windowminimize", "--sync", std::to_string(window.winId())});
    return eventually(
        [&] { return desktop.property(window, "WM_STATE").find("Iconic") != std::string::npos; });
}

// The window came forward: shown, back from the dock, with the keyboard, over each of `others`, and
// what the owner types reaches it: the field given, where the owner types first in that window.
// Whatever went wrong is put right after, so that the next opening starts from where it says.
inline void expectForwardWithTheKeys(const Desktop& desktop, QWidget& window,
                                     const std::vector<unsigned long>& others, QWidget* field = nullptr) {
    const bool forward = eventually(
        [&] {
            return window.isVisible() && !window.isMinimized() &&
                   desktop.property(window, "WM_STATE").find("Normal") != std::string::npos &&
                   desktop.keyboardIn(window) &&
                   std::all_of(others.begin(), others.end(),
                               [&](unsigned long o) { return above(desktop, window.winId(), o); });
        },
        10);
    EXPECT_TRUE(forward) << "the window is not in front with the keyboard: focus "
                         << desktop.xdotool({"getwindowfocus"}) << ", the window " << window.winId() << ", "
                         << desktop.property(window, "WM_STATE")
                         << desktop.run(kXprop, {"-root", "_NET_CLIENT_LIST_STACKING"});
    // Not to a popup that still holds the keys, nor to the window with no field to take them.
    KeysReaching keys(&window, field);
    desktop.xdotool({"type", "--delay", "20", "wq"});
    EXPECT_TRUE(eventually([&] { return keys.text.contains("wq"); }, 10))
        << "the keys went elsewhere: \"" << keys.text.toStdString()
        << (field ? "\" reached the field; " : "\"; ") << "the focus is on "
        << (QApplication::focusWidget() == nullptr ? "nothing"
            : QApplication::focusWidget() == field ? "the field"
                                                   : QApplication::focusWidget()->metaObject()->className())
        << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "")
        << ", the X focus on " << desktop.xdotool({"getwindowfocus"});

    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    if (!forward) {
        desktop.xdotool({"windowactivate", "--sync", std::to_string(window.winId())});
    }
}

// The child of that name and kind the window shows; none when it shows none.
template <typename W> QWidget* visibleChild(QWidget& window, const char* name) {
    for (auto* w : window.findChildren<W*>(name)) {
        if (w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

// Opens the menu of that title in the window's menu bar and clicks the item, with the pointer; the
// reason when it could not.
inline std::string chooseInTheMenuBar(const Desktop& desktop, QWidget& window, const QString& menuTitle,
                                      const QString& itemText) {
    QMenuBar* bar = nullptr;
    for (auto* b : window.findChildren<QMenuBar*>("terminalMenuBar")) {
        if (b->isVisible()) {
            bar = b;
        }
    }
    if (bar == nullptr) {
        return "the window shows no menu bar";
    }
    QAction* menuAction = nullptr;
    for (QAction* a : bar->actions()) {
        if (a->text() == menuTitle) {
            menuAction = a;
        }
    }
    if (menuAction == nullptr) {
        return "the menu bar has no " + menuTitle.toStdString();
    }
    desktop.click(bar->mapToGlobal(bar->actionGeometry(menuAction).center()));
    QPointer<QMenu> menu;
    if (!eventually([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        })) {
        return menuTitle.toStdString() + " opened no menu";
    }
    for (QAction* a : menu->actions()) {
        if (a->text() == itemText) {
            desktop.click(menu->mapToGlobal(menu->actionGeometry(a).center()));
            return {};
        }
    }
    return "the menu has no " + itemText.toStdString();
}

// The id of an xterm's window once it is on screen; empty when none came.
inline std::string xtermWindow(const Desktop& desktop) {
    std::string xterm;
    eventually([&] {
        std::istringstream found(desktop.xdotool({"search", "--onlyvisible", "--class", "xterm"}));
        std::getline(found, xterm);
        return !xterm.empty();
    });
    return xterm;
}

// Each test beside another program's window the owner turns to, an xterm started for the test.
struct BesideAnXterm : BesideAnotherProgram {
    std::unique_ptr<test_app::Background> other;
    std::string xterm;
    unsigned long xtermId = 0;

    void SetUp() override {
        BesideAnotherProgram::SetUp();
        if (IsSkipped()) {
            return;
        }
        other = std::make_unique<test_app::Background>(
            std::vector<std::string>{kXterm, "-geometry", "100x40+150+100"}, desktop.x->env(),
            desktop.tmp / "xterm");
        xterm = xtermWindow(desktop);
        ASSERT_FALSE(xterm.empty()) << other->errors();
        xtermId = std::stoul(xterm);
    }
    void TearDown() override {
        if (other) {
            other->stop();
        }
    }

    // The owner turns to a window, which comes forward with the keys; the next act comes once the
    // application has heard of it, as it has at a hand's pace (Qt hears of another program taking
    // the keys a tenth of a second late, in case one of its own windows takes them back).
    void turnTo(unsigned long window) {
        desktop.xdotool({"windowactivate", "--sync", std::to_string(window)});
        QWidget* ours = QWidget::find(WId(window));
        ASSERT_TRUE(eventually([&] {
            std::string focus = desktop.xdotool({"getwindowfocus"});
            return std::stoul("0" + focus.substr(0, focus.find('\n'))) == window &&
                   (ours != nullptr ? ours->isActiveWindow() : QGuiApplication::focusWindow() == nullptr);
        })) << "the window "
            << window << " never took the keyboard";
    }
};

} // namespace welmo::test_desktop
