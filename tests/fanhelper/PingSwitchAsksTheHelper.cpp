// The application's "--fan-helper-ping": its line and exit status with no helper, with the real
// helper on a fixture tree, and with a helper that never answers.

#include "HelperRig.hpp"
#include "RawServer.hpp"
#include "Tovik_Welmo/fan/model/FanHelperSwitches.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_fanhelper;

namespace {

// Returns what runFanHelperSwitches returned (empty when no fan-helper switch was given) together
// with everything it printed.
std::pair<std::optional<int>, std::string> run(const std::vector<std::string>& arguments) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    auto code = runFanHelperSwitches(arguments, out);
    // fclose has to come first: it flushes the stream and fixes text and size. The buffer is then
    // freed here, as open_memstream requires.
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    return {code, printed};
}

} // namespace

TEST(FanHelperPingSwitch, NoHelperIsAnErrorLineAndStatusOne) {
    // The rig only names a socket path and is not started, so connecting fails with "No such file
    // or directory", and that text appears in the line.
    HelperRig rig;
    test_common::ScopedEnvironment environment;
    ::setenv("TOVIK_WELMO_FAN_SOCKET", rig.socket.c_str(), 1);
    auto [code, line] = run({"tovik-welmo", "--fan-helper-ping"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(line, "error: the fan helper is not running (" + rig.socket + ": No such file or directory)\n");
}

TEST(FanHelperPingSwitch, TheFixtureHelpersStatusIsPrintedWithStatusZero) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    test_common::ScopedEnvironment environment;
    ::setenv("TOVIK_WELMO_FAN_SOCKET", rig.socket.c_str(), 1);
    // Later switches are never looked at once a fan-helper switch has run.
    auto [code, line] = run({"tovik-welmo", "--fan-helper-ping", "--new-terminal"});
    EXPECT_EQ(code, 0);
    // rfind at position 0 checks that the line starts with "fan helper ", whatever follows before
    // the fans.
    EXPECT_EQ(line.rfind("fan helper ", 0), 0u) << line;
    EXPECT_NE(line.find(": fan 0 auto 1830 rpm (1200-6000); fan 1 auto 950 rpm (0-5000)\n"),
              std::string::npos)
        << line;
}

TEST(FanHelperPingSwitch, AHelperThatNeverAnswersIsStatusTwo) {
    HelperRig rig;
    RawServer silent(rig.socket, [](const std::string&) { return std::string(); });
    // The silent server answers each call with empty bytes, so nothing is sent back and the
    // one-second limit runs out, which gives status 2.
    auto outcome = fanHelperPing({rig.socket, {::geteuid()}}, std::chrono::seconds(1));
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.line, "error: no answer in 1 s");
}

TEST(FanHelperPingSwitch, WithoutAFanHelperSwitchNothingRuns) {
    // Neither a longer name nor different letter case counts as the switch, so run returns an
    // empty status.
    EXPECT_EQ(run({"tovik-welmo", "--new-terminal", "--fan-helper-pinged"}).first, std::nullopt);
    EXPECT_EQ(run({"tovik-welmo", "--Fan-Helper-Ping"}).first, std::nullopt);
}
