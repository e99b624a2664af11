// A display that cannot be opened: the application says so in one line of its own and keeps
// sampling without windows, where Qt's X platform would abort; "--new-terminal" there ends with an
// error and leaves no session host behind.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <gtest/gtest.h>
#include <sstream>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// A display number no X server of this machine listens on.
std::string deadDisplay() {
    for (int n = 187;; ++n) {
        if (!platform::pathExists("/tmp/.X11-unix/X" + std::to_string(n))) {
            return ":" + std::to_string(n);
        }
    }
}

TEST(DeadDisplay, TheApplicationSaysSoOnceAndKeepsSampling) {
    platform::fake::TempDir tmp;
    const std::string display = deadDisplay();
    Background app({TOVIK_WELMO}, with(environmentIn(tmp), {"DISPLAY=" + display}), tmp / "app");
    const std::string status = tmp / "data/TovikWelmo/status.json";
    pollUntil([&] { return !app.running() || platform::pathExists(status); });
    EXPECT_TRUE(platform::pathExists(status)) << app.errors();
    ASSERT_TRUE(app.running()) << app.errors();
    app.stop();
    // Our own line first, and nothing from Qt after it: every line is the application's.
    std::istringstream lines(app.errors());
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first,
              "tovik-welmo: the display " + display + " cannot be opened; sampling goes on without windows");
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("tovik-welmo: ", 0), 0u) << line;
    }
}

TEST(DeadDisplay, ANewTerminalThereEndsWithAnError) {
    platform::fake::TempDir tmp;
    const std::string display = deadDisplay();
    ChildSpec spec;
    spec.program = TOVIK_WELMO;
    spec.arguments = {"--new-terminal"};
    spec.environment = with(environmentIn(tmp), {"DISPLAY=" + display});
    spec.captureError = true;
    spec.timeout = 20s;
    auto r = runChild(spec);
    ASSERT_FALSE(r.timedOut) << r.error;
    EXPECT_EQ(r.exitCode, 1) << r.error;
    EXPECT_EQ(r.error, "tovik-welmo: error: --new-terminal: the display " + display +
                           " cannot be opened, so no terminal can be shown\n");
    // No session host was started for it.
    EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/status.json"));
    EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/term.sock"));
}

} // namespace
