/*
 * Tests Cleanup's command runner and version helpers using the CleanupFixture, whose program()
 * writes a shell script and returns its path. The runner tests check several things: the error
 * text it returns, when standard output is handed back, how extra environment variables merge with
 * inherited ones, and that a time limit ends and reaps every process the program started. The
 * version tests check how dotted numbers are read from free text and how two versions compare. The
 * last test checks that runningIn matches a running path against a folder by whole path
 * components.
 */
#include "CleanupFixture.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <cerrno>
#include <sys/wait.h>

using namespace welmo;

namespace {

class CommandRunner : public test::CleanupFixture {};

TEST_F(CommandRunner, ExitStatusAndOutput) {
    // The script writes to both streams and exits with 2. The expected error joins the program
    // path, the arguments and the status in parentheses.
    auto p = program("tool", "echo out; echo err >&2; exit 2");
    std::string output = "untouched";
    EXPECT_EQ(Cleanup::runCommand(p, {"simctl", "delete", "unavailable"}, &output, {}),
              p + " simctl delete unavailable failed (2)");
    EXPECT_EQ(output, "out\n") << "handed back although it failed; standard error is not";

    auto ok = program("ok", "printf done");
    // std::nullopt means success. The output is replaced rather than appended to, because it held
    // "out\n" before and ends up as "done".
    EXPECT_EQ(Cleanup::runCommand(ok, {}, &output, {}), std::nullopt);
    EXPECT_EQ(output, "done");
}

TEST_F(CommandRunner, AMissingProgramDidNotStart) {
    std::string output = "untouched";
    // A path with no file behind it is reported as not started, and the output string keeps its
    // old text, unlike a program that ran and failed.
    EXPECT_EQ(Cleanup::runCommand(t / "bin/none", {"a"}, &output, {}), t / "bin/none" + " did not start");
    EXPECT_EQ(output, "untouched");
}

TEST_F(CommandRunner, ExtraVariablesJoinTheInheritedOnes) {
    test_common::ScopedEnvironment environment;
    ::setenv("WELMO_INHERITED", "kept", 1);
    ::setenv("HOMEBREW_NO_AUTO_UPDATE", "0", 1);
    // The script prints both variables, so one run shows both which inherited value survives and
    // which one an extra variable replaced.
    auto p = program("env", "echo \"$WELMO_INHERITED $HOMEBREW_NO_AUTO_UPDATE\"");
    std::string output;
    // The extra HOMEBREW_NO_AUTO_UPDATE overrides the inherited "0" for this run only, while
    // WELMO_INHERITED passes through unchanged.
    EXPECT_EQ(Cleanup::runCommand(p, {}, &output, {{"HOMEBREW_NO_AUTO_UPDATE", "1"}}), std::nullopt);
    EXPECT_EQ(output, "kept 1\n");
    EXPECT_EQ(Cleanup::runCommand(p, {}, &output, {}), std::nullopt);
    EXPECT_EQ(output, "kept 0\n") << "no extra variables: the environment as it is";
}

// The program closes its output and keeps running, and a child of its own holds a copy of the
// pipe: both are ended at the limit, and nothing is left unreaped.
TEST_F(CommandRunner, AtTheLimitTheWholeGroupEndsAndIsReaped) {
    // A half-second limit keeps the test short. The limit is set back to 120 at the end so later
    // tests do not run under the short one.
    Cleanup::setCommandLimit(0.5);
    // The background sleep inherits the output pipe, and the shell then closes its own copy and
    // sleeps. End of file therefore never arrives until both are killed.
    auto p = program("hang", "sleep 30 & exec >&- ; sleep 30");
    std::string output = "untouched";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Cleanup::runCommand(p, {"cleanup", "--prune=all"}, &output, {}),
              p + " cleanup --prune=all timed out");
    // Ten seconds is well below the scripts' 30-second sleeps, so a runner that waited for either
    // sleep would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(output, "untouched");
    errno = 0;
    // With WNOHANG, -1 plus ECHILD means the test process has no children left at all: both the
    // shell and its background sleep were reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    Cleanup::setCommandLimit(120);
}

TEST(VersionNumbers, ReadFromTexts) {
    struct Case {
        const char* text;
        std::optional<Cleanup::Version> numbers;
    };
    // The cases expect a run of digits joined by dots to be found after letters or spaces but not
    // after a comma, with at most four pieces kept. A lone number or a trailing dot gives nothing.
    for (const Case& c : {
             Case{"17.2 (21C62)", Cleanup::Version{17, 2}},
             Case{"2.1.0-beta", Cleanup::Version{2, 1, 0}},
             Case{"App 1.2.3.4.5", Cleanup::Version{1, 2, 3, 4}},
             Case{"build 7", std::nullopt},
             Case{"1,2.3 then 4.5", Cleanup::Version{4, 5}}, // a run after a comma does not count
             Case{"v10.20", Cleanup::Version{10, 20}},
             Case{"1.", std::nullopt},
             Case{"99999999999999999999.3", Cleanup::Version{3}}, // a piece too large is dropped
             Case{"", std::nullopt},
         }) {
        // The text is streamed into the failure message to tell the cases apart.
        EXPECT_EQ(Cleanup::versionNumbers(c.text), c.numbers) << c.text;
    }
}

TEST(VersionNumbers, CompareLexicographically) {
    using V = Cleanup::Version;
    // The comparison is numeric piece by piece: 10 beats 9 even though "10" sorts before "9" as
    // text.
    EXPECT_TRUE(Cleanup::isNewerVersion(V{1, 10}, V{1, 9}));
    EXPECT_FALSE(Cleanup::isNewerVersion(V{1, 2}, V{1, 2, 0}));
    // When one version is the other plus more pieces, the longer one is newer. An empty version is
    // older than any version, and equal versions are not newer.
    EXPECT_TRUE(Cleanup::isNewerVersion(V{1, 2, 0}, V{1, 2}));
    EXPECT_FALSE(Cleanup::isNewerVersion(V{1, 2}, V{1, 2}));
    EXPECT_TRUE(Cleanup::isNewerVersion(V{1}, V{}));
}

TEST_F(CommandRunner, RunningProgramsLieInTheirFolders) {
    // running() registers a fake process by id, name and executable path for runningPaths to
    // report.
    running(10, "tool", home + "/.local/share/tool/1.0.3/bin/tool");
    running(11, "other", "/usr/bin/other");
    auto paths = Cleanup::runningPaths();
    // A folder counts when a running path lies inside it, and a path also matches itself exactly.
    EXPECT_TRUE(Cleanup::runningIn(paths, home + "/.local/share/tool/1.0.3"));
    EXPECT_TRUE(Cleanup::runningIn(paths, "/usr/bin/other"));
    // "1.0" is neither a parent of ".../1.0.3" nor a prefix match for "1.0.30": only whole
    // components count.
    EXPECT_FALSE(Cleanup::runningIn(paths, home + "/.local/share/tool/1.0"));
    EXPECT_FALSE(Cleanup::runningIn(paths, home + "/.local/share/tool/1.0.30"));
}

} // namespace
