// Settings that are not as they should be are said once in the log: a settings file of noise is
// kept as "TovikWelmo.conf.bad" before it is written anew, and a broken "config.json" is named by
// the application and by the companion tool, which both go on with the built-in lists.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// Counts the matches of `line` in `text`, searching on from just past each one so that matches
// never overlap; the tests below need a count of exactly 1 to show a problem was reported once and
// not again later.
int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) {
        ++n;
    }
    return n;
}

// The same bytes must come back whole from the ".bad" copy at the end of the first test.
const std::string kNoise("\x8f\x01 noise \xfe\n\x7f more noise\n");

TEST(SettingsProblems, TheApplicationSaysEachOnceAndKeepsANoiseFile) {
    platform::fake::TempDir tmp;
    const std::string conf = tmp / "config/TovikWelmo/TovikWelmo.conf";
    const std::string config = tmp / "data/TovikWelmo/config.json";
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(conf)));
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(config)));
    ASSERT_TRUE(platform::writeFileAtomically(conf, kNoise));
    // A JSON document cut off partway, so it cannot be parsed at all.
    ASSERT_TRUE(platform::writeFileAtomically(config, "{\"agentCommands\": [\"cl"));
    Background app({TOVIK_WELMO}, with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"}), tmp / "app");
    const std::string status = tmp / "data/TovikWelmo/status.json";
    // The first status file shows that start-up has finished and both problems have had their
    // chance to be logged; the result is not asserted, because the next line tells whether the
    // application ended instead.
    pollUntil([&] { return !app.running() || platform::pathExists(status); });
    ASSERT_TRUE(app.running()) << app.errors();
    // Stopping the application before reading standard error means the log is complete when it is
    // counted.
    app.stop();
    const std::string log = app.errors();
    // The whole line, newline included, must appear once.
    EXPECT_EQ(count(log, "tovik-welmo: the settings file " + conf + " did not read whole; it is kept as " +
                             conf + ".bad and the settings are written anew\n"),
              1)
        << log;
    EXPECT_EQ(count(log, "tovik-welmo: " + config +
                             " is not a usable configuration (four lists are needed); the built-in lists "
                             "are used instead\n"),
              1)
        << log;
    // Equal only when the ".bad" file exists and holds exactly the bytes that were written.
    EXPECT_EQ(platform::readFile(conf + ".bad"), kNoise);
}

TEST(SettingsProblems, TheToolNamesABrokenConfiguration) {
    platform::fake::TempDir tmp;
    const std::string config = tmp / "data/TovikWelmo/config.json";
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(config)));
    // Valid JSON but not the shape of a configuration, unlike the truncated text in the first
    // test.
    ASSERT_TRUE(platform::writeFileAtomically(config, "[]"));
    ChildSpec spec;
    spec.program = TOVWELMO;
    spec.arguments = {"status", "--line"};
    spec.environment = environmentIn(tmp);
    spec.captureError = true;
    auto r = runChild(spec);
    // The tool still succeeds and prints its status, and the warning is all of standard error.
    EXPECT_EQ(r.exitCode, 0) << r.error;
    EXPECT_FALSE(r.output.empty());
    EXPECT_EQ(r.error,
              "tovwelmo: warning: " + config +
                  " is not a usable configuration (four lists are needed); the built-in lists are used "
                  "instead\n");
}

} // namespace
