// The switches that only answer: "--help", "--version", a switch nobody knows and one without its
// value end the process at once, alone or beside a running copy, and are never handed to that
// copy; "--attach-terminal" with no such session says so and ends with 1.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// Runs the application to its end with standard error kept apart from standard output; the
// 20-second timeout turns a start that went on running into `timedOut` instead of a hung test.
ChildResult start(const std::vector<std::string>& env, std::vector<std::string> arguments) {
    ChildSpec spec;
    spec.program = TOVIK_WELMO;
    spec.arguments = std::move(arguments);
    spec.environment = env;
    spec.captureError = true;
    spec.timeout = 20s;
    return runChild(spec);
}

// One expected reply: standard output is checked only as a prefix, so the rest of the usage text
// and whatever follows "(" in the version line may change.
struct Answer {
    std::vector<std::string> arguments;
    int code;
    std::string output; // a prefix of standard output
    std::string error;  // all of standard error
};

void expectAnswers(const std::vector<std::string>& env) {
    // The last argument is the one answered: "--my-macs" before "--help" shows that help wins over
    // another switch, and "--New-Terminal" shows that switches are matched case by case, so the
    // differently cased form is unknown.
    const Answer answers[] = {
        {{"--help"}, 0, "Usage: tovik-welmo [switch]\n", ""},
        {{"-h"}, 0, "Usage: tovik-welmo [switch]\n", ""},
        {{"--my-macs", "--help"}, 0, "Usage: tovik-welmo [switch]\n", ""},
        {{"--version"}, 0, "tovik-welmo " WELMO_VERSION " (", ""},
        {{"--bogus"}, 2, "", "error: unknown switch --bogus (see tovik-welmo --help)\n"},
        {{"--new-terminal", "--New-Terminal"},
         2,
         "",
         "error: unknown switch --New-Terminal (see tovik-welmo --help)\n"},
        {{"--render"}, 2, "", "error: --render needs a folder after it (see tovik-welmo --help)\n"},
        {{"--my-macs", "--add-mac"},
         2,
         "",
         "error: --add-mac needs a pairing link, a file holding one, or - after it (see tovik-welmo "
         "--help)\n"},
        {{"--attach-terminal"},
         2,
         "",
         "error: --attach-terminal needs a session id after it (see tovik-welmo --help)\n"},
    };
    for (const auto& a : answers) {
        // Names each case by that last argument.
        SCOPED_TRACE(a.arguments.back());
        auto r = start(env, a.arguments);
        ASSERT_FALSE(r.timedOut) << "the application started";
        EXPECT_EQ(r.exitCode, a.code) << r.output << r.error;
        // `rfind` at position 0 gives 0 only when the output starts with the expected text; an
        // empty prefix always matches.
        EXPECT_EQ(r.output.rfind(a.output, 0), 0u) << r.output;
        // Compared whole, so any extra line on standard error fails.
        EXPECT_EQ(r.error, a.error);
    }
}

TEST(Switches, HelpVersionAndAnUnknownSwitchAnswerAndEnd) {
    platform::fake::TempDir tmp;
    expectAnswers(with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"}));
    // Nothing was started: no status file, no instance lock.
    EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/status.json"));
}

TEST(Switches, BesideARunningCopyTheyAnswerThemselves) {
    platform::fake::TempDir tmp;
    auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    // The running copy holds the instance lock once its status file exists, so any switch it were
    // handed would reach it before the answers are tried.
    Background first({TOVIK_WELMO}, env, tmp / "first");
    ASSERT_TRUE(pollUntil([&] { return platform::pathExists(tmp / "data/TovikWelmo/status.json"); }))
        << first.errors();
    expectAnswers(env);
    // The copy still runs, so no answered switch reached it and ended it.
    EXPECT_TRUE(first.running()) << first.errors();
}

TEST(Switches, AttachingToASessionNoHostListsEndsWithOne) {
    platform::fake::TempDir tmp;
    // A well-formed switch with a session id that nothing hosts: this must end with 1, not the 2
    // given for a malformed command line.
    auto r =
        start(with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"}), {"--attach-terminal", "no-such-id"});
    ASSERT_FALSE(r.timedOut) << "the application started";
    EXPECT_EQ(r.exitCode, 1) << r.output << r.error;
    EXPECT_EQ(r.error.rfind("tovik-welmo: error: --attach-terminal: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("no-such-id"), std::string::npos) << r.error;
    // The failed attach started nothing, so no status file was written.
    EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/status.json"));
}

} // namespace
