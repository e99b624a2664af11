// Every switch that opens a window, started where no window can be shown (no display at all, one
// that cannot be opened, or one whose server never answers), says so in one line and ends with 1:
// the application does not start without the window it was asked for.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <cstddef>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A display whose server takes the connection and never answers: a socket in the abstract
// namespace, where X clients on Linux look first, that listens and accepts nobody.
struct SilentDisplay {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string name;
    SilentDisplay() {
        for (int n = 291; n < 491 && name.empty(); ++n) { // past the dead display's numbers
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path + 1, path.size());
            if (!platform::pathExists(path) &&
                ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                       socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
                ::listen(fd, 8) == 0) {
                name = ":" + std::to_string(n);
            }
        }
    }
    ~SilentDisplay() { ::close(fd); }
};

TEST(WindowSwitches, WithoutADisplayEachSaysSoAndEndsWithOne) {
    platform::fake::TempDir tmp;
    const std::string link = tmp / "link.txt";
    std::ofstream(link) << "tovikwelmo://pair?v=1&id=a&name=b&key=c&code=d\n";
    const std::string dead = unservedDisplay();
    SilentDisplay silent;
    ASSERT_FALSE(silent.name.empty());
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
        {{"--new-terminal"},
         silent.name,
         "--new-terminal: the display " + silent.name + " does not answer, so no terminal can be shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.display);
        ChildSpec spec;
        spec.program = TOVIK_WELMO;
        spec.arguments = c.arguments;
        spec.environment =
            c.display.empty() ? environmentIn(tmp) : with(environmentIn(tmp), {"DISPLAY=" + c.display});
        spec.captureError = true;
        spec.timeout = 60s;
        auto r = runChild(spec);
        ASSERT_FALSE(r.timedOut) << "the application started without its window";
        EXPECT_EQ(r.exitCode, 1) << r.error;
        EXPECT_EQ(r.error, "tovik-welmo: error: " + c.error + "\n");
        // Nothing was started for it.
        EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/status.json"));
    }
}

} // namespace
