// The application as a user starts it a second time under a real X server with a tray: the second
// start ends at once and the first brings its panel up; the first alone has a tray item. Then the
// ways the application ends that do not pass through "Выход": SIGHUP and a display that goes away.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

std::set<std::string> words(const std::optional<std::string>& text) {
    std::set<std::string> out;
    std::istringstream in(text.value_or(""));
    for (std::string w; in >> w;) {
        out.insert(w);
    }
    return out;
}

ChildResult startAgain(const std::vector<std::string>& env, std::vector<std::string> arguments = {}) {
    ChildSpec spec;
    spec.program = TOVIK_WELMO;
    spec.arguments = std::move(arguments);
    spec.environment = env;
    spec.errorToOutput = true;
    return runChild(spec);
}

TEST(OneInstance, ASecondStartBringsUpTheFirstsPanelAndEnds) {
    platform::fake::TempDir tmp;
    XServer x(tmp, environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    std::string why;
    if (!platform::pathExists(kXdotool) || !x.startTray(tmp, "bottom", why)) {
        GTEST_SKIP() << (why.empty() ? "xdotool is not installed" : why);
    }
    // The low-disk panel of a nearly full test machine maps after the tray item: it would be the
    // one more window counted as the panel.
    ::mkdir((tmp / "config").c_str(), 0700);
    platform::QtUserDefaults(tmp / "config/TovikWelmo/TovikWelmo.conf").write("lowDiskGB", "1");
    Background first({TOVIK_WELMO}, x.env(), tmp / "first");
    const std::string pid = std::to_string(first.pid());
    auto windowsOfFirst = [&] { return words(x.xdotool({"search", "--onlyvisible", "--pid", pid, ""})); };
    // The first holds the lock and is up with its tray item before the second start.
    const std::string status = tmp / "data/TovikWelmo/status.json";
    ASSERT_TRUE(pollUntil([&] { return platform::pathExists(status); })) << first.errors();
    ASSERT_TRUE(pollUntil([&] { return !windowsOfFirst().empty(); })) << first.errors();
    const auto before = windowsOfFirst();

    auto second = startAgain(x.env());
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
    ASSERT_TRUE(first.running()) << first.errors();
    // The panel comes up: one more window of the first. The second ended before it made any, so
    // the tray holds the first's item alone.
    EXPECT_TRUE(pollUntil([&] { return windowsOfFirst().size() > before.size(); })) << first.errors();
    EXPECT_EQ(first.errors().find("second start cannot be told"), std::string::npos) << first.errors();
}

TEST(OneInstance, OnlyTheUsersOwnFolderAndSocketAreUsed) {
    platform::fake::TempDir tmp;
    auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    Background first({TOVIK_WELMO}, env, tmp / "first");
    const std::string folder = tmp / "run/tovik-welmo";
    ASSERT_TRUE(pollUntil([&] { return platform::pathExists(folder + "/instance.sock"); })) << first.errors();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "/instance.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Switches given to a later start reach the running one; the later one ends either way.
    auto second = startAgain(env, {"--my-macs"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(first.running()) << first.errors();
}

TEST(OneInstance, SighupAndALostDisplayRunTheShutdownSteps) {
    struct Case {
        const char* name;
        bool loseDisplay;
        const char* says;
    } cases[] = {
        {"SIGHUP", false, nullptr},
        {"the display goes", true, "the display is gone; ending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::TempDir tmp;
        auto x = std::make_unique<XServer>(tmp, environmentIn(tmp));
        if (!x->skipped.empty()) {
            GTEST_SKIP() << x->skipped;
        }
        Background app({TOVIK_WELMO}, x->env(), tmp / "app");
        // Up and through a whole cycle: the status file is written, then replaced. Its first write
        // can come while the windows are still being made.
        const std::string statusFile = tmp / "data/TovikWelmo/status.json";
        auto inode = [&]() -> ino_t {
            struct stat st {};
            return ::stat(statusFile.c_str(), &st) == 0 ? st.st_ino : 0;
        };
        ASSERT_TRUE(pollUntil([&] { return inode() != 0; })) << app.errors();
        const ino_t first = inode();
        ASSERT_TRUE(pollUntil([&] { return inode() != 0 && inode() != first; })) << app.errors();
        if (c.loseDisplay) {
            x.reset();
        } else {
            ::kill(app.pid(), SIGHUP);
        }
        ASSERT_TRUE(pollUntil([&] { return !app.running(); })) << app.errors();
        int status = app.wait(1s);
        // Ended by the application itself, not by the signal or an abort.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << app.errors();
        if (c.says) {
            EXPECT_NE(app.errors().find(c.says), std::string::npos) << app.errors();
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << app.errors();
        }
    }
}

} // namespace

namespace {

// X, Y, WIDTH and HEIGHT of a window as xdotool tells them.
std::optional<std::array<int, 4>> geometry(const test_app::XServer& x, const std::string& window) {
    auto shell = x.xdotool({"getwindowgeometry", "--shell", window});
    if (!shell) {
        return std::nullopt;
    }
    std::array<int, 4> g{};
    const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (int i = 0; i < 4; ++i) {
        auto at = shell->find(std::string("\n") + keys[i]);
        if (at == std::string::npos && shell->rfind(keys[i], 0) != 0) {
            return std::nullopt;
        }
        at = at == std::string::npos ? 0 : at + 1;
        g[size_t(i)] = std::atoi(shell->c_str() + at + std::strlen(keys[i]));
    }
    return g;
}

TEST(PanelUnderABottomTray, TheWholePanelStaysOnScreen) {
    platform::fake::TempDir tmp;
    XServer x(tmp, environmentIn(tmp));
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    std::string why;
    if (!platform::pathExists(kXdotool) || !x.startTray(tmp, "bottom", why)) {
        GTEST_SKIP() << (why.empty() ? "xdotool is not installed" : why);
    }
    Background app({TOVIK_WELMO}, x.env(), tmp / "app");
    const std::string pid = std::to_string(app.pid());
    auto windows = [&] { return words(x.xdotool({"search", "--onlyvisible", "--pid", pid, ""})); };
    ASSERT_TRUE(pollUntil([&] { return !windows().empty(); })) << app.errors();
    auto tray = words(x.xdotool({"search", "--classname", "panel"}));
    ASSERT_FALSE(tray.empty());
    auto trayPlace = geometry(x, *tray.begin());
    ASSERT_TRUE(trayPlace);
    const int ty = (*trayPlace)[1];

    // Up and docked: sampled, with its item in the tray.
    const std::string status = tmp / "data/TovikWelmo/status.json";
    ASSERT_TRUE(pollUntil([&] { return platform::pathExists(status); }));
    std::optional<std::array<int, 4>> item;
    ASSERT_TRUE(pollUntil([&] {
        for (const auto& w : windows()) {
            if (auto g = geometry(x, w); g && (*g)[2] < 40 && (*g)[1] >= ty) {
                item = g;
            }
        }
        return item.has_value();
    })) << app.errors();
    // A click on the item opens the panel above it, 360 px wide; grown to its whole content, it is
    // whole on the 1024x768 screen and ends where the item begins.
    ASSERT_TRUE(x.click((*item)[0] + (*item)[2] / 2, (*item)[1] + (*item)[3] / 2));
    // The item's place is read again each time: the tray may still settle its icons by a pixel.
    std::optional<std::array<int, 4>> placed;
    EXPECT_TRUE(pollUntil([&] {
        for (const auto& w : windows()) {
            if (auto g = geometry(x, w); g && (*g)[2] == 360) {
                placed = g;
            } else if (g && (*g)[2] < 40 && (*g)[1] >= ty) {
                item = g;
            }
        }
        // Within two pixels: under load the tray may move the item after the panel took its place.
        const int gap = placed ? (*item)[1] - ((*placed)[1] + (*placed)[3]) : -1;
        return placed && (*placed)[3] > 200 && gap >= 0 && gap <= 2;
    })) << "the panel at "
        << (placed ? std::to_string((*placed)[1]) : "?") << " is "
        << (placed ? std::to_string((*placed)[3]) : "?") << " px high; the item begins at " << (*item)[1]
        << "\n"
        << app.errors();
    ASSERT_TRUE(placed);
    EXPECT_GE((*placed)[0], 0);
    EXPECT_GE((*placed)[1], 0);
    EXPECT_LE((*placed)[0] + (*placed)[2], 1024);
}

} // namespace
