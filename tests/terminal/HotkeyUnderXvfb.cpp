// The hot key on a real X server: xdotool's presses reach the program that holds the combination,
// with Caps Lock and Num Lock on too; holding again leaves one grab behind; a combination another
// client holds is reported and nothing ends. Then the application itself: its hot key shows and
// hides the drop-down terminal window, which stands on every desktop, and it runs on after its
// last terminal window closes.
#include "platform/GlobalHotkey.hpp"
#include "term/client/TermHostLauncher.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/XvfbDisplay.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace welmo;
using namespace welmo::test_terminal;
using namespace std::chrono_literals;
using platform::HotkeyCombination;
using platform::HotkeyGrab;
using platform::HotkeyKey;

namespace {

const HotkeyCombination kAltSpace{HotkeyKey::space, platform::hotkeyAlt};
const HotkeyCombination kCtrlGrave{HotkeyKey::grave, platform::hotkeyControl};
const HotkeyCombination kAltGrave{HotkeyKey::grave, platform::hotkeyAlt};
const char* const kXmodmap = "/usr/bin/xmodmap";
const char* const kOpenbox = "/usr/bin/openbox";
const char* const kXterm = "/usr/bin/xterm";
const char* const kXprop = "/usr/bin/xprop";
const char* const kXwininfo = "/usr/bin/xwininfo";

struct HotkeyOnX : ::testing::Test {
    // Put back before the display goes.
    test_common::ScopedEnvironment environment;
    platform::fake::TempDir tmp;
    XvfbDisplay x;

    void SetUp() override {
        auto why = x.start(tmp, test_app::environmentIn(tmp));
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        // The service reads the session from this process's environment.
        environment.set("DISPLAY", x.name());
        environment.unset("WAYLAND_DISPLAY");
        environment.unset("XDG_SESSION_TYPE");
    }

    // Waits for the presses to come in; their total.
    static int presses(platform::GlobalHotkey& h, int wanted) {
        int total = 0;
        eventually([&] {
            total += h.takePresses();
            return total >= wanted;
        });
        return total;
    }
};

} // namespace

TEST_F(HotkeyOnX, PressesComeWithAndWithoutTheLockKeys) {
    auto h = platform::makeX11GlobalHotkey();
    ASSERT_EQ(h->hold(kAltSpace), HotkeyGrab::held);
    EXPECT_GE(h->descriptor(), 0);
    x.xdo({"key", "alt+space"});
    EXPECT_EQ(presses(*h, 1), 1);
    x.xdo({"key", "Caps_Lock"});
    x.xdo({"key", "alt+space"});
    EXPECT_EQ(presses(*h, 1), 1);
    x.xdo({"key", "Num_Lock"});
    x.xdo({"key", "alt+space"});
    EXPECT_EQ(presses(*h, 1), 1);
    // Another combination is not ours.
    x.xdo({"key", "Caps_Lock", "Num_Lock", "ctrl+space", "alt+space"});
    EXPECT_EQ(presses(*h, 1), 1);
}

TEST_F(HotkeyOnX, HoldingAgainLeavesOneGrabBehind) {
    auto mine = platform::makeX11GlobalHotkey();
    auto other = platform::makeX11GlobalHotkey();
    ASSERT_EQ(mine->hold(kAltSpace), HotkeyGrab::held);
    ASSERT_EQ(mine->hold(kAltSpace), HotkeyGrab::held);
    ASSERT_EQ(mine->hold(kCtrlGrave), HotkeyGrab::held);
    // Alt+Space is free again, in every lock variant: another client takes it whole.
    EXPECT_EQ(other->hold(kAltSpace), HotkeyGrab::held);
    EXPECT_EQ(mine->hold(kAltSpace), HotkeyGrab::taken);
    other->release();
    x.xdo({"key", "ctrl+grave"}); // nothing holds it any more
    x.xdo({"key", "Caps_Lock"});
    EXPECT_EQ(mine->hold(kAltSpace), HotkeyGrab::held);
    x.xdo({"key", "alt+space"});
    EXPECT_EQ(presses(*mine, 1), 1);
}

TEST_F(HotkeyOnX, ACombinationAnotherClientHoldsIsReportedAndNothingEnds) {
    auto first = platform::makeX11GlobalHotkey();
    auto second = platform::makeX11GlobalHotkey();
    ASSERT_EQ(first->hold(kCtrlGrave), HotkeyGrab::held);
    EXPECT_EQ(second->hold(kCtrlGrave), HotkeyGrab::taken);
    // The refused one let go of what it had got; the holder still has every variant.
    x.xdo({"key", "Num_Lock", "ctrl+grave"});
    EXPECT_EQ(presses(*first, 1), 1);
    EXPECT_EQ(second->takePresses(), 0);
    EXPECT_EQ(second->hold(kAltGrave), HotkeyGrab::held);
    x.xdo({"key", "alt+grave"});
    EXPECT_EQ(presses(*second, 1), 1);
}

TEST_F(HotkeyOnX, TheGrabFollowsAChangeOfTheKeyboardMapping) {
    if (!platform::pathExists(kXmodmap)) {
        GTEST_SKIP() << kXmodmap << " is not installed (scripts/install-deps installs it)";
    }
    struct Case {
        const char* change;
        std::vector<std::string> xmodmap;
        bool lockNum; // Num Lock is switched on after the change
    };
    // Each on the mapping the case before left: a layout switch moves the key itself; a modifier
    // map change puts Num Lock on another bit, which the variants held before do not cover.
    const Case cases[] = {
        {"the grave accent moves to another key",
         {"-e", "keycode 94 = grave asciitilde", "-e", "keycode 49 = less greater"},
         false},
        {"Num Lock moves to another modifier", {"-e", "clear mod2", "-e", "add mod3 = Num_Lock"}, true},
    };
    auto h = platform::makeX11GlobalHotkey();
    ASSERT_EQ(h->hold(kAltGrave), HotkeyGrab::held);
    x.xdo({"key", "alt+grave"});
    ASSERT_EQ(presses(*h, 1), 1);
    for (const auto& c : cases) {
        ASSERT_TRUE(x.run(kXmodmap, c.xmodmap).succeeded()) << c.change;
        if (c.lockNum) {
            x.xdo({"key", "Num_Lock"});
        }
        // The change reaches the holder as an event of its own: the owner's next press after it
        // is read counts. Until then a press may fall on the old grab, so it is pressed again.
        int total = 0;
        EXPECT_TRUE(eventually([&] {
            total += h->takePresses();
            if (total > 0) {
                return true;
            }
            x.xdo({"key", "alt+grave"});
            return false;
        })) << c.change;
    }
    // Released, it holds nothing, in any variant: another client takes the combination whole.
    h->release();
    EXPECT_EQ(platform::makeX11GlobalHotkey()->hold(kAltGrave), HotkeyGrab::held);
}

TEST_F(HotkeyOnX, WaylandAndNoDisplayAreUnavailable) {
    environment.set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(platform::makeX11GlobalHotkey()->hold(kAltSpace), HotkeyGrab::unavailable);
    environment.unset("WAYLAND_DISPLAY");
    environment.set("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(platform::makeX11GlobalHotkey()->hold(kAltSpace), HotkeyGrab::unavailable);
    environment.unset("XDG_SESSION_TYPE");
    environment.unset("DISPLAY");
    auto none = platform::makeX11GlobalHotkey();
    EXPECT_EQ(none->hold(kAltSpace), HotkeyGrab::unavailable);
    EXPECT_EQ(none->descriptor(), -1);
    EXPECT_EQ(none->takePresses(), 0);
}

namespace {

// The application on the test's display, its hot key chosen in its settings file.
struct AppHotkey : HotkeyOnX {
    std::unique_ptr<test_app::Background> app;
    std::string socket = tmp / "data/TovikWelmo/term.sock";

    void SetUp() override {
        HotkeyOnX::SetUp();
        if (IsSkipped()) {
            return;
        }
        ::mkdir((tmp / "home").c_str(), 0700);
        ASSERT_TRUE(platform::createDirectories(tmp / "config/TovikWelmo"));
        // The low-disk panel of a nearly full test machine would be one more new window.
        ASSERT_TRUE(platform::writeFileAtomically(tmp / "config/TovikWelmo/TovikWelmo.conf",
                                                  "[General]\nterminalHotkey=optGrave\nlowDiskGB=1\n"));
    }
    void TearDown() override {
        if (app) {
            app->stop();
        }
        if (auto pid = listenerPid(socket)) {
            ::kill(*pid, SIGKILL);
        }
    }
    void startApp(std::vector<std::string> args = {}) {
        args.insert(args.begin(), TOVIK_WELMO);
        app = std::make_unique<test_app::Background>(args, x.env(), tmp / "app");
    }
    std::vector<std::string> windows() { return x.visibleWindows(app->pid()); }
    // What the window manager reads of a window: one property as xprop prints it.
    std::string property(const std::string& window, const char* name) {
        return x.run(kXprop, {"-id", window, name}).output;
    }
    // The window with the frame the window manager put round it, as the owner sees it on the screen:
    // "1280x400 at 0,0". xwininfo's place is the window's own on the screen (xdotool's counts the
    // frame twice).
    std::string frameOf(const std::string& window) {
        std::map<std::string, int> own;
        std::istringstream info(x.run(kXwininfo, {"-id", window}).output);
        for (std::string line; std::getline(info, line);) {
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                own[line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '))] =
                    std::atoi(line.c_str() + colon + 1);
            }
        }
        int left = 0, right = 0, top = 0, bottom = 0;
        std::sscanf(property(window, "_NET_FRAME_EXTENTS").c_str(),
                    "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom);
        return std::to_string(own["Width"] + left + right) + "x" +
               std::to_string(own["Height"] + top + bottom) + " at " +
               std::to_string(own["Absolute upper-left X"] - left) + "," +
               std::to_string(own["Absolute upper-left Y"] - top);
    }
    // The window the window manager has made active, as xdotool reads it.
    std::string activeWindow() {
        std::string id = x.xdo({"getactivewindow"});
        while (!id.empty() && id.back() == '\n') {
            id.pop_back();
        }
        return id;
    }
};

} // namespace

TEST_F(AppHotkey, TheHotkeyShowsAndHidesTheDropDownWindow) {
    startApp();
    // The panel's window shows once the monitor (and with it the hot key) is up.
    std::vector<std::string> before;
    ASSERT_TRUE(eventually([&] {
        before = windows();
        return !before.empty();
    })) << app->errors();

    std::string dropDown;
    // The application's own panels may still come up meanwhile: they carry its name.
    auto appeared = [&] {
        for (const auto& w : windows()) {
            if (std::find(before.begin(), before.end(), w) == before.end() &&
                x.windowName(w) != "Tovik Welmo") {
                dropDown = w;
            }
        }
        return !dropDown.empty();
    };
    x.xdo({"key", "alt+grave"});
    ASSERT_TRUE(eventually(appeared)) << app->errors();
    // Over the top half of the screen, on a session of the host.
    auto geometry = x.xdo({"getwindowgeometry", dropDown});
    EXPECT_NE(geometry.find("1280x400"), std::string::npos) << geometry;
    // On every desktop, above the other windows.
    if (platform::pathExists("/usr/bin/xprop")) {
        EXPECT_NE(property(dropDown, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos)
            << property(dropDown, "_NET_WM_DESKTOP");
        auto states = property(dropDown, "_NET_WM_STATE");
        EXPECT_NE(states.find("_NET_WM_STATE_STICKY"), std::string::npos) << states;
        EXPECT_NE(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << states;
    }
    ASSERT_TRUE(eventually([&] {
        auto v = hostView(socket);
        return v.has_value();
    })) << app->errors();

    auto shown = [&] {
        auto now = windows();
        return std::find(now.begin(), now.end(), dropDown) != now.end();
    };
    // Key (as after the owner's click): the press hides it.
    x.xdo({"windowfocus", "--sync", dropDown});
    x.xdo({"key", "alt+grave"});
    EXPECT_TRUE(eventually([&] { return !shown(); })) << app->errors();
    // Hidden: the press shows the same window, on the same session.
    x.xdo({"key", "alt+grave"});
    EXPECT_TRUE(eventually(shown)) << app->errors();
    auto probe = TermHostLauncher::probe(socket, 3.0);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->sessions, 1);
    EXPECT_TRUE(app->running());
}

TEST_F(AppHotkey, AHotkeyAnotherProgramHoldsIsReportedAndTheApplicationRuns) {
    auto holder = platform::makeX11GlobalHotkey();
    ASSERT_EQ(holder->hold(kAltGrave), HotkeyGrab::held);
    startApp();
    ASSERT_TRUE(eventually([&] {
        return app->errors().find("held by another program") != std::string::npos;
    })) << app->errors();
    EXPECT_NE(app->errors().find("Alt+`"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return !windows().empty(); })) << app->errors();
    // The press goes to the holder, and the application goes on.
    x.xdo({"key", "alt+grave"});
    EXPECT_EQ(presses(*holder, 1), 1);
    EXPECT_TRUE(app->running());
}

TEST_F(AppHotkey, ClosingTheLastTerminalWindowLeavesTheApplicationRunning) {
    startApp({"--new-terminal"});
    std::string terminal;
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : windows()) {
            if (x.windowName(w) != "Tovik Welmo") {
                terminal = w;
            }
        }
        auto probe = TermHostLauncher::probe(socket, 3.0);
        return !terminal.empty() && probe && probe->sessions == 1;
    })) << app->errors();

    // An idle shell: the window closes without a question, and its session ends with it.
    x.xdo({"windowfocus", "--sync", terminal});
    x.xdo({"key", "ctrl+shift+alt+w"});
    ASSERT_TRUE(eventually([&] {
        auto now = windows();
        auto probe = TermHostLauncher::probe(socket, 3.0);
        return std::find(now.begin(), now.end(), terminal) == now.end() && probe && probe->sessions == 0;
    })) << app->errors();
    EXPECT_TRUE(app->running()) << app->errors();

    // Still there for the owner: the hot key brings a terminal on a new session.
    x.xdo({"key", "alt+grave"});
    ASSERT_TRUE(eventually([&] {
        auto probe = TermHostLauncher::probe(socket, 3.0);
        return probe && probe->sessions == 1;
    })) << app->errors();
    EXPECT_TRUE(app->running()) << app->errors();
}

TEST_F(AppHotkey, UnderAWindowManagerThePressShowsTheWindowWithTheKeyboardAndTheNextHidesIt) {
    for (const char* tool : {kOpenbox, kXterm, kXprop, kXwininfo}) {
        if (!platform::pathExists(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        }
    }
    // openbox keeps a new window from taking the keyboard from the one the owner works in, unless
    // the window's request is newer than the owner's last action there.
    test_app::Background wm({kOpenbox, "--sm-disable"}, x.env(), tmp / "openbox");
    // The last reading kept whole: a failure tells a silent openbox from an xprop that could not ask.
    ChildResult check;
    ASSERT_TRUE(eventually([&] {
        check = x.run(kXprop, {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return check.output.find("window id") != std::string::npos;
    })) << (wm.running() ? "openbox runs" : "openbox ended")
        << "\n"
        << wm.errors() << "\nxprop "
        << (check.timedOut ? "timed out" : "exited " + std::to_string(check.exitCode)) << ": " << check.output
        << check.error
        << "\nopenbox's log: " << platform::readFile(tmp / "cache/openbox/openbox.log").value_or("none");
    startApp();
    ASSERT_TRUE(eventually([&] { return !windows().empty(); })) << app->errors();

    // The owner works in another program's window, and clicks in it last. Whether the window
    // manager gives the new window the keyboard by itself depends on which of the application's
    // windows mapped when: the click gives it, as the owner's would.
    test_app::Background other({kXterm}, x.env(), tmp / "xterm");
    // Shown means framed: openbox maps a window only inside its frame, so one click reaches it.
    std::string xterm;
    ASSERT_TRUE(eventually([&] {
        std::istringstream found(x.xdo({"search", "--onlyvisible", "--class", "xterm"}));
        std::getline(found, xterm);
        return !xterm.empty();
    })) << other.errors();
    x.xdo({"mousemove", "--window", xterm, "20", "20", "click", "1"});
    ASSERT_TRUE(eventually([&] { return activeWindow() == xterm; }))
        << "active " << activeWindow() << ", xterm " << xterm << "\n"
        << other.errors();

    std::vector<std::string> before = windows();
    std::string dropDown;
    x.xdo({"key", "alt+grave"});
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : windows()) {
            if (std::find(before.begin(), before.end(), w) == before.end() &&
                x.windowName(w) != "Tovik Welmo") {
                dropDown = w;
            }
        }
        return !dropDown.empty();
    })) << app->errors();
    // Its frame, title bar and all, over the top half of the 1280x800 screen.
    EXPECT_TRUE(eventually([&] { return frameOf(dropDown) == "1280x400 at 0,0"; })) << frameOf(dropDown);
    // Shown with the keyboard: the press is the owner's newest action.
    EXPECT_TRUE(eventually([&] { return activeWindow() == dropDown; }))
        << "active " << activeWindow() << ", drop-down " << dropDown << "\n"
        << wm.errors();
    // So the next press hides it, and the one after shows it again with the keyboard.
    auto shown = [&] {
        auto now = windows();
        return std::find(now.begin(), now.end(), dropDown) != now.end();
    };
    x.xdo({"key", "alt+grave"});
    EXPECT_TRUE(eventually([&] { return !shown(); })) << app->errors();
    x.xdo({"mousemove", "--window", xterm, "20", "20", "click", "1"});
    x.xdo({"key", "alt+grave"});
    EXPECT_TRUE(eventually([&] { return shown() && activeWindow() == dropDown; })) << app->errors();
    // Shown again where it was, moved by no one.
    EXPECT_EQ(frameOf(dropDown), "1280x400 at 0,0");
    EXPECT_TRUE(app->running());
}
