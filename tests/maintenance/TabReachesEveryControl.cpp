// Every window in each of its states as welmo-label draws it: Tab reaches every control, walking
// each window's focus chain. welmo-label says what it finds, one line each.

#include "tests/maintenance/LabelChecks.hpp"

using namespace welmo;
using namespace welmo::test_label;

namespace {

// The disk-usage window includes its scan under way (its tabs then), the uninstall window its
// question sheet.
const char* const kViews[] = {"cleanup", "disk",   "uninstall", "updates",
                              "remote",  "mymacs", "settings",  "schemes"};

TEST(WindowFocus, TabReachesEveryControl) {
    for (const char* view : kViews) {
        auto missed = findings(view, {"--check-focus"}, "unreachable");
        EXPECT_TRUE(missed.empty()) << view << ": " << missed.size() << " controls out of Tab's reach:\n"
                                    << listed(missed);
    }
}

} // namespace
