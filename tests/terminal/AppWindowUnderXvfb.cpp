// The application itself under Xvfb, driven as a user drives it: "--new-terminal" opens a window on
// a new session of the real host running the login shell; typed text runs; a drag selects and copy
// puts the text on the X clipboard; a resize reaches the session; closing the window while a
// program runs asks first, and "Отмена" keeps everything.
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "term/client/TermHostLauncher.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/terminal/RealHostSupport.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

const char* kXclip = "/usr/bin/xclip";
const char* kXprop = "/usr/bin/xprop";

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

struct Desktop : ::testing::Test {
    platform::fake::TempDir tmp;
    std::vector<std::string> env = environmentIn(tmp);
    std::unique_ptr<XServer> x;
    std::unique_ptr<Background> app;
    std::string socket = tmp / "data/TovikWelmo/term.sock";

    void SetUp() override {
        for (const char* tool : {kXvfb, kXdotool, kXclip, kXprop}) {
            if (!platform::pathExists(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        // A user has a home folder: the shell starts in it.
        ::mkdir((tmp / "home").c_str(), 0700);
        // The low-disk panel of a nearly full test machine would be one more window in the way.
        ::mkdir((tmp / "config").c_str(), 0700);
        platform::QtUserDefaults(tmp / "config/TovikWelmo/TovikWelmo.conf").write("lowDiskGB", "1");
        x = std::make_unique<XServer>(tmp, env, "1280x800x24");
        if (!x->skipped.empty()) {
            GTEST_SKIP() << x->skipped;
        }
        env = x->env();
    }
    void TearDown() override {
        if (app) {
            app->stop();
        }
        // The host outlives the application, as it does for a user: end it here.
        if (auto pid = test_terminal::listenerPid(socket)) {
            ::kill(*pid, SIGKILL);
        }
    }

    std::string run(const std::string& program, std::vector<std::string> args, std::string input = {}) {
        ChildSpec spec;
        spec.program = program;
        spec.arguments = std::move(args);
        spec.environment = env;
        spec.timeout = 20s;
        if (!input.empty()) {
            spec.input = input;
        }
        return runChild(spec).output;
    }
    std::string xdo(std::vector<std::string> args) { return run(kXdotool, std::move(args)); }
    std::vector<std::string> visibleWindows() {
        std::istringstream lines(
            xdo({"search", "--onlyvisible", "--pid", std::to_string(app->pid()), "--name", "."}));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::string windowName(const std::string& id) {
        std::string name = xdo({"getwindowname", id});
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        return name;
    }

    // What a failure needs to tell which window stayed: each one's id, name, place, kind and owner,
    // and the one with the keyboard.
    std::string leftOver(const std::vector<std::string>& before) {
        std::string out;
        for (const auto& w : visibleWindows()) {
            bool old = std::find(before.begin(), before.end(), w) != before.end();
            out += (old ? "window " : "new window ") + w + " \"" + windowName(w) + "\" " +
                   xdo({"getwindowgeometry", w});
            out += run(kXprop, {"-id", w, "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR"});
        }
        return out + "focus " + xdo({"getwindowfocus"});
    }

    // The window with the keyboard, as xdotool reads it.
    std::string focused() {
        std::string id = xdo({"getwindowfocus"});
        while (!id.empty() && id.back() == '\n') {
            id.pop_back();
        }
        return id;
    }
    // Whether `w` is a dialog standing over `owner`, as the window manager would read it.
    bool isDialogOver(const std::string& w, const std::string& owner) {
        std::string props = run(kXprop, {"-id", w, "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR"});
        std::ostringstream ownerHex;
        ownerHex << "window id # 0x" << std::hex << std::stoul(owner) << "\n";
        return props.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos &&
               props.find(ownerHex.str()) != std::string::npos;
    }

    std::optional<test_terminal::HostView> hostView() { return test_terminal::hostView(socket); }
    bool hostShows(const std::string& text) {
        auto v = hostView();
        return v && v->screen.find(text) != std::string::npos;
    }
};

} // namespace

TEST_F(Desktop, ANewTerminalWindowRunsTheShellAndCopiesWhatIsSelected) {
    app = std::make_unique<Background>(std::vector<std::string>{TOVIK_WELMO, "--new-terminal"}, env,
                                       tmp / "app");
    std::string window;
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : visibleWindows()) {
            if (windowName(w) != "Tovik Welmo") {
                window = w;
            }
        }
        return !window.empty();
    })) << app->errors();
    ASSERT_TRUE(eventually([&] { return hostView().has_value(); })) << app->errors();

    xdo({"windowfocus", "--sync", window});
    xdo({"type", "--delay", "30", "echo hi-$((6*7))"});
    xdo({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return hostShows("\nhi-42\n"); })) << hostView()->screen;

    // A drag over the output line from its start past its end, then copy. The line's height on
    // the screen depends on the menu bar's and the font's, so the drag tries the rows in turn.
    auto copiedAt = [&](int y) {
        std::string at = std::to_string(y);
        xdo({"mousemove", "--window", window, "6", at});
        xdo({"mousedown", "1"});
        xdo({"mousemove", "--window", window, "300", at});
        xdo({"mousemove", "--window", window, "700", at});
        xdo({"mouseup", "1"});
        xdo({"key", "ctrl+shift+c"});
        return eventually([&] { return run(kXclip, {"-o", "-selection", "clipboard"}) == "hi-42"; }, 2s);
    };
    bool copied = false;
    for (int y = 30; y <= 90 && !copied; y += 6) {
        copied = copiedAt(y);
    }
    EXPECT_TRUE(copied) << run(kXclip, {"-o", "-selection", "clipboard"});

    // A bigger window makes a bigger session.
    auto before = hostView()->info;
    xdo({"windowsize", window, "1000", "600"});
    EXPECT_TRUE(eventually([&] {
        auto now = hostView();
        return now && now->info.cols > before.cols && now->info.rows > before.rows;
    }));

    // With a program running, closing the window asks first; cancelling keeps window and session.
    xdo({"windowfocus", "--sync", window});
    xdo({"type", "--delay", "30", "sleep 300"});
    xdo({"key", "Return"});
    ASSERT_TRUE(eventually([&] {
        auto probe = TermHostLauncher::probe(socket, 3.0);
        return probe && probe->foreground == std::vector<std::string>{"sleep"};
    }));
    // The question is the dialog over this window. Other windows of the application may come and
    // go meanwhile (the monitor's suggestion panel shows when the machine is busy): they take no
    // keyboard, and the question, modal, keeps every key from them.
    // Sent to the focused window through the server as typed keys: xdotool sends a key to a named
    // window through the server only while that window has the focus, so once the question took it
    // the releases would go around the server and leave Ctrl, Shift and Alt held for every later key.
    xdo({"windowfocus", "--sync", window});
    xdo({"key", "ctrl+shift+alt+w"});
    std::string question;
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : visibleWindows()) {
            if (w != window && isDialogOver(w, window)) {
                question = w;
            }
        }
        return !question.empty();
    })) << app->errors()
        << leftOver({window});
    // Escape goes where the X server has the keyboard. The question takes it as it maps (with no
    // window manager Qt gives it the focus itself); a key pressed before that reaches the terminal
    // window, which the question blocks, and is dropped. So one press, once the server says so.
    ASSERT_TRUE(eventually([&] { return focused() == question; })) << leftOver({window});
    xdo({"key", "Escape"});
    EXPECT_TRUE(eventually([&] {
        auto now = visibleWindows();
        return std::find(now.begin(), now.end(), question) == now.end();
    })) << app->errors()
        << leftOver({window});
    // "Отмена": the window stays, on its session.
    auto now = visibleWindows();
    EXPECT_NE(std::find(now.begin(), now.end(), window), now.end()) << leftOver({window});
    auto still = TermHostLauncher::probe(socket, 3.0);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->sessions, 1);
}

TEST_F(Desktop, APanesContextMenuOpensTheSchemeBrowser) {
    app = std::make_unique<Background>(std::vector<std::string>{TOVIK_WELMO, "--new-terminal"}, env,
                                       tmp / "app");
    std::string window;
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : visibleWindows()) {
            if (windowName(w) != "Tovik Welmo") {
                window = w;
            }
        }
        return !window.empty();
    })) << app->errors();
    ASSERT_TRUE(eventually([&] { return hostView().has_value(); })) << app->errors();

    // A right click opens the menu; the keyboard walks to "Цветовая схема", into its submenu and up
    // to its last item, "Все схемы…".
    auto browser = [&] {
        for (const auto& w : visibleWindows()) {
            if (windowName(w) == "Цветовые схемы") {
                return w;
            }
        }
        return std::string();
    };
    // One click, then the keys: the menu is a popup, which takes every key of the application from
    // the moment it shows. It is told by its owner, the terminal window, as the monitor's
    // suggestion panel may show meanwhile.
    auto menuShown = [&] {
        std::ostringstream owner;
        owner << "window id # 0x" << std::hex << std::stoul(window) << "\n";
        for (const auto& w : visibleWindows()) {
            if (run(kXprop, {"-id", w, "WM_TRANSIENT_FOR"}).find(owner.str()) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    xdo({"mousemove", "--window", window, "60", "60", "click", "3"});
    ASSERT_TRUE(eventually(menuShown)) << app->errors() << leftOver({window});
    xdo({"key", "--delay", "80", "Down", "Down", "Down", "Down", "Down", "Right", "Up", "Return"});
    ASSERT_TRUE(eventually([&] { return !browser().empty(); })) << app->errors();
    std::string shown = browser();
    xdo({"windowfocus", "--sync", shown});
    xdo({"key", "Escape"});
    EXPECT_TRUE(eventually([&] { return browser().empty(); })) << app->errors();
}
