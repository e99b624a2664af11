// Every window and the menu panel in each of their states, light and dark, drawn with the desktop's
// font 1.5 times Qt's default: no text is cut or elided, and no button's text touches its edges.
// welmo-label says what it finds, one line each.

#include "tests/maintenance/LabelChecks.hpp"

using namespace welmo;
using namespace welmo::test_label;

namespace {

const char* const kWindows[] = {"cleanup",  "disk",    "uninstall", "updates", "remote", "mymacs",
                                "settings", "schemes", "floating",  "panel",   "pages"};

TEST(WindowTexts, NoneIsCutAtOneAndAHalfTimesTheDefaultFont) {
    for (const char* window : kWindows) {
        // The updates command also draws the panel's update banner, and the floating one the
        // quit-suggestion and low-disk panels: their fixed widths wrap texts rather than cut them.
        std::vector<std::string> cut;
        for (const auto& line : findings(window, {"--font-scale", "1.5", "--check-texts"}, "clipped")) {
            // A program's name in the apps page is elided on purpose, and the page's fixture has one
            // too long for any width.
            if (line.find(": pages-apps-") == std::string::npos ||
                line.find("QLabel#name ") == std::string::npos) {
                cut.push_back(line);
            }
        }
        EXPECT_TRUE(cut.empty()) << window << ": " << cut.size() << " texts cut:\n" << listed(cut);
    }
}

} // namespace
