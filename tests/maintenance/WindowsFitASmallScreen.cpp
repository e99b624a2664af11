// Every window, in each of its states, on a 1366x768 screen with the desktop's font 1.5 times Qt's
// default: its least size fits the screen (its title bar too), and made that small, each of its
// buttons (the last row's "Готово" among them) is in the window or in a list that scrolls to it.

#include "tests/app/XServer.hpp"
#include "tests/maintenance/LabelChecks.hpp"

using namespace welmo;
using namespace welmo::test_label;

namespace {

const char* const kWindows[] = {"cleanup", "disk",     "uninstall", "updates",  "remote",
                                "mymacs",  "settings", "schemes",   "floating", "guide",
                                "frames",  "terminal", "palette",   "panel"};

TEST(WindowSizes, EachFitsASmallScreenAtOneAndAHalfTimesTheDefaultFont) {
    platform::fake::TempDir tmp;
    test_app::XServer x(tmp, test_app::environmentIn(tmp), "1366x768x24");
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    for (const char* window : kWindows) {
        auto unfit = findings(window, {"--font-scale", "1.5", "--check-fit"}, "unfit",
                              {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb"});
        EXPECT_TRUE(unfit.empty()) << window << ": " << unfit.size() << " faults:\n" << listed(unfit);
    }
}

} // namespace
