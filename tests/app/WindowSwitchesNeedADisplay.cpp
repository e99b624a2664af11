// Every switch that opens a window, started where no window can be shown (no display at all, or one
// that cannot be opened), says so in one line and ends with 1: the application does not start
// without the window it was asked for.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// A display number no X server of this machine listens on.
std::string unservedDisplay() {
    for (int n = 191;; ++n) {
        if (!platform::pathExists("/tmp/.X11-unix/X" + std::to_string(n))) {
            return ":" + std::to_string(n);
        }
    }
}

TEST(WindowSwitches, WithoutADisplayEachSaysSoAndEndsWithOne) {
    platform::fake::TempDir tmp;
    const std::string link = tmp / "link.txt";
    std::ofstream(link) << "tovikwelmo://pair?v=1&id=a&name=b&key=c&code=d\n";
    const std::string dead = unservedDisplay();
    struct Case {
        std::vector<std::string> arguments;
        std::string display; // none: DISPLAY is not set
        std::string error;
    } cases[] = {
        {{"--my-macs"},
         "",
         "--my-macs: there is no display (DISPLAY is not set), so no My Macs window can be shown"},
        {{"--add-mac", link},
         "",
         "--add-mac: there is no display (DISPLAY is not set), so no My Macs window can be shown"},
        {{"--new-terminal"},
         "",
         "--new-terminal: there is no display (DISPLAY is not set), so no terminal can be shown"},
        {{"--my-macs"},
         dead,
         "--my-macs: the display " + dead + " cannot be opened, so no My Macs window can be shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.display);
        ChildSpec spec;
        spec.program = TOVIK_WELMO;
        spec.arguments = c.arguments;
        spec.environment =
            c.display.empty() ? environmentIn(tmp) : with(environmentIn(tmp), {"DISPLAY=" + c.display});
        spec.captureError = true;
        spec.timeout = 20s;
        auto r = runChild(spec);
        ASSERT_FALSE(r.timedOut) << "the application started without its window";
        EXPECT_EQ(r.exitCode, 1) << r.error;
        EXPECT_EQ(r.error, "tovik-welmo: error: " + c.error + "\n");
        // Nothing was started for it.
        EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/status.json"));
    }
}

} // namespace
