// Every window, in each of its states, on a laptop's 1366x768 screen and on a 1920x1080 one, each at
// a scale of 1 and 1.5, and on the laptop's screen with the desktop's font 1.5 times Qt's default:
// its least size fits the room the screen has (its frame too), and made that small, each of its
// buttons (the last row's "Готово" among them) is in the window or in a list that scrolls to it; and
// as it is drawn there, no text is cut and no label is lower than its lines (the updates window as
// it opens, its check failed or answered in part, or with more rows than the screen has room for,
// among them).

#include "platform/Files.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/maintenance/LabelChecks.hpp"

#include <chrono>
#include <memory>
#include <thread>

using namespace welmo;
using namespace welmo::test_label;

namespace {

const char* const kWindows[] = {"cleanup", "disk",     "uninstall", "updates",  "remote",
                                "mymacs",  "settings", "schemes",   "floating", "guide",
                                "frames",  "terminal", "palette",   "panel"};

struct Screen {
    const char* name;
    const char* size;
    const char* scale;
    const char* font;
};

// Named by its name in the test's own name.
void PrintTo(const Screen& screen, std::ostream* out) {
    *out << screen.name;
}

const Screen kScreens[] = {
    {"LaptopWithALargerFont", "1366x768x24", "1", "1.5"},
    {"LaptopAtOneAndAHalf", "1366x768x24", "1.5", "1"},
    {"FullHD", "1920x1080x24", "1", "1"},
    {"FullHDAtOneAndAHalf", "1920x1080x24", "1.5", "1"},
};

class WindowSizes : public ::testing::TestWithParam<Screen> {};

TEST_P(WindowSizes, EachFitsTheScreen) {
    const Screen& screen = GetParam();
    platform::fake::TempDir tmp;
    test_app::XServer x(tmp, test_app::environmentIn(tmp), screen.size);
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    for (const char* window : kWindows) {
        const auto unfit = findings(
            window, {"--font-scale", screen.font, "--check-fit", "--check-texts"},
            std::vector<std::string>{"unfit", "clipped"},
            {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + screen.scale});
        EXPECT_TRUE(unfit.empty()) << window << ": " << unfit.size() << " faults:\n" << listed(unfit);
    }
}

// Under a window manager, which frames a window a moment after it is shown: the updates window
// whose check came back before its frame keeps the height it grew to for the report.
TEST_P(WindowSizes, TheUpdatesWindowKeepsItsReportsHeightOnceFramed) {
    const char* const kOpenbox = "/usr/bin/openbox";
    const char* const kXterm = "/usr/bin/xterm";
    for (const char* tool : {kOpenbox, kXterm, test_app::kXdotool}) {
        if (!platform::pathExists(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        }
    }
    const Screen& screen = GetParam();
    platform::fake::TempDir tmp;
    test_app::XServer x(tmp, test_app::environmentIn(tmp), screen.size);
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    test_app::Background wm({kOpenbox, "--sm-disable"}, x.env(), tmp / "openbox");
    // openbox maps a window only inside its frame: a window on screen is one it manages. A window
    // that asks while it is still starting may be lost: another is started until one is framed.
    auto shown = [&](int seconds) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < end;) {
            auto found = x.xdotool({"search", "--onlyvisible", "--class", "xterm"});
            if (found && !found->empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    std::vector<std::unique_ptr<test_app::Background>> others;
    bool managed = false;
    for (int tries = 0; !managed && tries < 6; ++tries) {
        others.push_back(std::make_unique<test_app::Background>(std::vector<std::string>{kXterm}, x.env(),
                                                                tmp / ("xterm" + std::to_string(tries))));
        managed = shown(10);
    }
    ASSERT_TRUE(managed) << "openbox framed no window: " << wm.errors();
    const auto unfit = findings(
        "updates", {"--font-scale", screen.font, "--check-fit", "--check-texts"},
        std::vector<std::string>{"unfit", "clipped"},
        {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + screen.scale});
    EXPECT_TRUE(unfit.empty()) << unfit.size() << " faults:\n" << listed(unfit);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowSizes, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

} // namespace
