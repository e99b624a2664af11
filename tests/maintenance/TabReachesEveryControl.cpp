// Every window in each of its states as welmo-label draws it: Tab reaches every control, walking
// each window's focus chain. welmo-label says what it finds, one line each.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace welmo;

namespace {

// The disk-usage window includes its scan under way (its tabs then), the uninstall window its
// question sheet.
const char* const kViews[] = {"cleanup", "disk",   "uninstall", "updates",
                              "remote",  "mymacs", "settings",  "schemes"};

// The lines welmo-label wrote for the view's pictures under the check asked for, which start with
// the given word.
std::vector<std::string> findings(const std::string& view, const std::vector<std::string>& check,
                                  const std::string& word) {
    platform::fake::TempDir tmp;
    ::mkdir((tmp / "run").c_str(), 0700);
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {view, tmp / "pictures"};
    spec.arguments.insert(spec.arguments.end(), check.begin(), check.end());
    spec.environment =
        std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp / "home",
                                 "XDG_CONFIG_HOME=" + tmp / "config", "XDG_DATA_HOME=" + tmp / "data",
                                 "XDG_RUNTIME_DIR=" + tmp / "run",    "LANG=C.UTF-8",
                                 "QT_QPA_PLATFORM=offscreen"};
    spec.captureError = true;
    spec.timeout = std::chrono::minutes(5);
    auto r = runChild(spec);
    EXPECT_TRUE(r.succeeded()) << view << ": " << r.error;
    std::vector<std::string> cut;
    std::istringstream lines(r.error);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(word + ": ", 0) == 0) {
            cut.push_back(line);
        }
    }
    return cut;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    return all;
}

TEST(WindowFocus, TabReachesEveryControl) {
    for (const char* view : kViews) {
        auto missed = findings(view, {"--check-focus"}, "unreachable");
        EXPECT_TRUE(missed.empty()) << view << ": " << missed.size() << " controls out of Tab's reach:\n"
                                    << listed(missed);
    }
}

} // namespace
