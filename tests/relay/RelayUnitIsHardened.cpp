// The relay's systemd unit as systemd reads it: valid, its exposure scored at 2.0 or below, and
// keeping the relay's files in the state folder systemd makes for it.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/SystemdAnalyze.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace welmo;

namespace {

// The unit as installed, running the relay of this build.
std::string unitText() {
    std::ifstream in(std::string(WELMO_FIXTURES) + "/../../packaging/tovik-welmo-relay.service.in");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const std::string mark = "@RELAY_PROGRAM@";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), RELAY);
    }
    return text;
}

} // namespace

TEST(RelayUnit, IsValidAndScoresAsHardened) {
    if (!test_common::systemdAnalyzer()) {
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/install-deps installs systemd)";
    }
    platform::fake::TempDir dir;
    std::string unitFile = dir / "tovik-welmo-relay.service";
    std::ofstream(unitFile) << unitText();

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

TEST(RelayUnit, KeepsTheRelaysFilesInItsStateFolder) {
    std::string unit = unitText();
    EXPECT_NE(unit.find("\nStateDirectory=tovik-welmo-relay\n"), std::string::npos) << unit;
    // The relay finds the folder through $STATE_DIRECTORY: no "--state" nor "--push-log" overrides it.
    auto exec = unit.substr(unit.find("\nExecStart="));
    exec = exec.substr(0, exec.find('\n', 1));
    EXPECT_EQ(exec.find("--state"), std::string::npos) << exec;
    EXPECT_EQ(exec.find("--push-log"), std::string::npos) << exec;
}
