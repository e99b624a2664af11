// The unit the installer writes, as systemd reads it: valid, its exposure scored at 2.0 or below,
// and handing the fans back after the helper whatever ended it.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/SystemdAnalyze.hpp"
#include "tools/fan-helper/FanHelperInstall.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace welmo;
using namespace welmo::fanhelper;

namespace {} // namespace

TEST(FanHelperUnit, IsValidAndScoresAsHardened) {
    if (!test_common::systemdAnalyzer()) {
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/install-deps installs systemd)";
    }
    platform::fake::TempDir dir;
    // The real helper, so that systemd finds the program the unit runs.
    std::string unitFile = dir / "tovik-welmo-fan-helper.service";
    std::ofstream(unitFile) << unitText(FAN_HELPER, 1000);

    auto verify = test_common::systemdAnalyze({"verify", unitFile});
    EXPECT_EQ(verify.exitCode, 0) << verify.output << verify.error;
    EXPECT_EQ(verify.error, "") << "systemd finds fault with the unit";

    auto security = test_common::systemdAnalyze({"security", "--offline=yes", "--no-pager", unitFile});
    std::smatch m;
    std::string all = security.output + security.error;
    ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(Overall exposure level for [^:]+: ([0-9]+\.[0-9]))")))
        << all;
    EXPECT_LE(std::stod(m[1]), 2.0) << all;
}

TEST(FanHelperUnit, HandsTheFansBackAfterTheHelperAndKeepsTheirRecord) {
    std::string unit = unitText("/usr/local/libexec/tovik-welmo/tovwelmo-fan-helper", 1000);
    EXPECT_NE(unit.find("\nExecStopPost=/usr/local/libexec/tovik-welmo/tovwelmo-fan-helper restore\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRuntimeDirectoryPreserve=yes\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
}
