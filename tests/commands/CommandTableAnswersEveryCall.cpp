// A small tool run through the command table: its commands, the built-in help and version, and
// the one-line errors with their exit statuses.

#include "Captured.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace welmo;
using namespace welmo::testing_commands;
using cli::Args;
using cli::Command;

namespace {

// --upper is a flag, while --times and --tag each take a value. At least one WORD is required.
// --times must fall within 1 to 3 and defaults to 1 when absent.
int echo(const Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--upper"}, {"--times", cli::Option::value}, {"--tag", cli::Option::value}});
    auto words = a.positional(1, cli::Arguments::many, "WORD");
    auto times = a.integer("--times", 1, 3).value_or(1);
    std::string text;
    // Each --tag is bracketed in the order given, ahead of the words.
    for (const auto& tag : a.values("--tag")) {
        text += "[" + tag + "] ";
    }
    for (size_t i = 0; i < words.size(); ++i) {
        text += (i ? " " : "") + words[i];
    }
    if (a.flag("--upper")) {
        for (char& c : text) {
            // Going through unsigned char keeps toupper's argument in the range it accepts.
            c = char(std::toupper((unsigned char)c));
        }
    }
    for (int64_t i = 0; i < times; ++i) {
        std::fprintf(io.out, "%s\n", text.c_str());
    }
    return 0;
}

// The rows below expect an empty version to drop both --version and the version command.
cli::Tool tool(std::string version = "tool 1.0 (7)") {
    return {"tool",
            version,
            {
                {"echo", "[--upper] [--times N] [--tag T]... WORD...", "print the words", echo},
                {"fail", "", "report a failure of its own",
                 [](const Args&, const cli::Streams& io) {
                     // The command's own error line passes through as written, with exit status 1.
                     std::fprintf(io.err, "tool: the disk is gone\n");
                     return 1;
                 }},
                {"throws", "", "meet an unexpected failure",
                 [](const Args&, const cli::Streams&) -> int {
                     // The escape byte in the message is expected back as U+FFFD, after "error: "
                     // and with exit status 1.
                     throw std::runtime_error("the disk\x1b[2J is gone");
                 }},
            }};
}

const std::string kListHead = "usage: tool COMMAND [ARGUMENTS]\n\ncommands:\n";
const std::string kListFoot = "\n\"tool help COMMAND\" shows how to use a command.\n";
// The summaries start three spaces past the longest name: "version" (7 characters) puts them at
// column 10, so "echo" gets six spaces.
const std::string kList = kListHead +
                          "  echo      print the words\n"
                          "  fail      report a failure of its own\n"
                          "  throws    meet an unexpected failure\n"
                          "  help      list the commands, or show how to use one\n"
                          "  version   print the version and build\n" +
                          kListFoot;
const std::string kEchoUsage = "usage: tool echo [--upper] [--times N] [--tag T]... WORD...\n";
const std::string kUnknownHint = "\"tool help\" lists the commands\n";

struct Row {
    Args args;
    int code;
    std::string out;
    std::string err;
};

// Each row runs in memory through runCaptured, and the joined arguments name the failing row.
void check(const cli::Tool& t, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        std::string call;
        for (const auto& a : row.args) {
            call += " " + a;
        }
        auto r = runCaptured(t, row.args);
        EXPECT_EQ(r.code, row.code) << call;
        EXPECT_EQ(r.out, row.out) << call;
        EXPECT_EQ(r.err, row.err) << call;
    }
}

} // namespace

TEST(CommandTable, RunsTheCommandWithItsOptionsAndArguments) {
    // Options may come before or after the words, and a repeated --times is settled by its last
    // value. --tag takes the next argument even when it looks like an option. "--" ends the
    // options, and "-" or negative numbers count as words.
    check(tool(), {
                      {{"echo", "hi"}, 0, "hi\n", ""},
                      {{"echo", "--upper", "hi", "there"}, 0, "HI THERE\n", ""},
                      {{"echo", "hi", "--upper"}, 0, "HI\n", ""},
                      {{"echo", "--times", "2", "a"}, 0, "a\na\n", ""},
                      {{"echo", "--times=2", "a"}, 0, "a\na\n", ""},
                      {{"echo", "--times", "3", "--times", "1", "a"}, 0, "a\n", ""},
                      {{"echo", "--tag", "x", "--tag=y", "a"}, 0, "[x] [y] a\n", ""},
                      {{"echo", "--tag", "--upper", "a"}, 0, "[--upper] a\n", ""},
                      {{"echo", "--", "-a", "--upper"}, 0, "-a --upper\n", ""},
                      {{"echo", "-"}, 0, "-\n", ""},
                      {{"echo", "-1", "-2.5"}, 0, "-1 -2.5\n", ""},
                      {{"echo", ""}, 0, "\n", ""},
                      {{"fail"}, 1, "", "tool: the disk is gone\n"},
                  });
}

TEST(CommandTable, RefusesBadArgumentsWithOneErrorLineAndTheUsage) {
    // Each refusal is one error line followed by the command's usage, with exit status 2.
    auto usage = [](std::string error) { return "error: " + error + "\n" + kEchoUsage; };
    check(tool(),
          {
              {{"echo"}, 2, "", usage("missing WORD")},
              {{"echo", "a", "--times"}, 2, "", usage("--times needs a value")},
              {{"echo", "--times", "two", "a"}, 2, "", usage("--times must be a whole number, not \"two\"")},
              {{"echo", "--times", "2.0", "a"}, 2, "", usage("--times must be a whole number, not \"2.0\"")},
              {{"echo", "--times", "+2", "a"}, 2, "", usage("--times must be a whole number, not \"+2\"")},
              {{"echo", "--times", " 2", "a"}, 2, "", usage("--times must be a whole number, not \" 2\"")},
              {{"echo", "--times", "", "a"}, 2, "", usage("--times must be a whole number, not \"\"")},
              {{"echo", "--times", "99999999999999999999", "a"},
               2,
               "",
               usage("--times must be a whole number, not \"99999999999999999999\"")},
              {{"echo", "--times", "9", "a"}, 2, "", usage("--times must be from 1 to 3, not \"9\"")},
              {{"echo", "--times", "0", "a"}, 2, "", usage("--times must be from 1 to 3, not \"0\"")},
              {{"echo", "--times", "-1", "a"}, 2, "", usage("--times must be from 1 to 3, not \"-1\"")},
              // A later value does not hide a bad earlier one.
              {{"echo", "--times", "x", "--times", "2", "a"},
               2,
               "",
               usage("--times must be a whole number, not \"x\"")},
              {{"echo", "--colour", "a"}, 2, "", usage("unknown option \"--colour\"")},
              {{"echo", "-x", "a"}, 2, "", usage("unknown option \"-x\"")},
              {{"echo", "--upper=yes", "a"}, 2, "", usage("--upper takes no value")},
              // What the user typed reaches the terminal without its control sequences.
              {{"echo", "--\x1b]0;owned\x07", "a"},
               2,
               "",
               usage("unknown option \"--\xEF\xBF\xBD]0;owned\xEF\xBF\xBD\"")},
          });
}

TEST(CommandTable, UnknownOrMissingCommandsAreErrors) {
    // Command names match case-sensitively. A missing command prints the whole list, and an
    // unknown one prints only a hint.
    check(tool(),
          {
              {{}, 2, "", "error: no command given\n" + kList},
              {{"frob"}, 2, "", "error: unknown command \"frob\"\n" + kUnknownHint},
              {{"Echo"}, 2, "", "error: unknown command \"Echo\"\n" + kUnknownHint},
              {{"--echo"}, 2, "", "error: unknown command \"--echo\"\n" + kUnknownHint},
              {{"fr\x1b[2Job"}, 2, "", "error: unknown command \"fr\xEF\xBF\xBD[2Job\"\n" + kUnknownHint},
              {{"help", "frob"}, 2, "", "error: unknown command \"frob\"\n" + kUnknownHint},
          });
}

TEST(CommandTable, HelpListsTheCommandsAndShowsEachOnesUsage) {
    // "help echo" and "echo --help" give the same text: the usage followed by the summary.
    const std::string echoHelp = kEchoUsage + "print the words\n";
    check(tool(), {
                      {{"help"}, 0, kList, ""},
                      {{"--help"}, 0, kList, ""},
                      {{"-h"}, 0, kList, ""},
                      {{"help", "echo"}, 0, echoHelp, ""},
                      {{"echo", "--help"}, 0, echoHelp, ""},
                      {{"echo", "-h"}, 0, echoHelp, ""},
                      {{"help", "fail"}, 0, "usage: tool fail\nreport a failure of its own\n", ""},
                      {{"help", "help"},
                       0,
                       "usage: tool help [COMMAND]\nlist the commands, or show how to use one\n",
                       ""},
                      {{"help", "echo", "fail"},
                       2,
                       "",
                       "error: unexpected argument \"fail\"\nusage: tool help [COMMAND]\n"},
                  });
}

TEST(CommandTable, VersionOnlyWhenTheToolHasOne) {
    check(tool(),
          {
              {{"--version"}, 0, "tool 1.0 (7)\n", ""},
              {{"version"}, 0, "tool 1.0 (7)\n", ""},
              {{"version", "now"}, 2, "", "error: unexpected argument \"now\"\nusage: tool version\n"},
          });
    // The summaries line up after the longest name left.
    const std::string list = kListHead +
                             "  echo     print the words\n"
                             "  fail     report a failure of its own\n"
                             "  throws   meet an unexpected failure\n"
                             "  help     list the commands, or show how to use one\n" +
                             kListFoot;
    // The summary column moves to 9, three past "throws" and "help" once version is gone.
    check(tool(""), {
                        {{"--version"}, 2, "", "error: unknown command \"--version\"\n" + kUnknownHint},
                        {{"help"}, 0, list, ""},
                    });
}

TEST(CommandTable, AFailureTheCommandDidNotExpectIsOneErrorLine) {
    check(tool(), {{{"throws"}, 1, "", "error: the disk\xEF\xBF\xBD[2J is gone\n"}});
}

namespace {

// Each argv array ends in nullptr, and runMain is given a count of 2.
const char* const kStuck[] = {"tool", "stuck", nullptr};
const char* const kCleans[] = {"tool", "cleans", nullptr};
const char* const kHelp[] = {"tool", "--help", nullptr};
const char* const kUnknown[] = {"tool", "nonesuch", nullptr};

cli::Tool endings(bool& cleaned) {
    return {"tool",
            "",
            {
                {"stuck", "", "leave a thread waiting for ever",
                 [](const Args&, const cli::Streams&) {
                     // The detached thread never ends, so this command relies on Ending::abandons
                     // to have the process end at once with the command's status.
                     std::thread([] {
                         for (;;) {
                             std::this_thread::sleep_for(std::chrono::hours(1));
                         }
                     }).detach();
                     return 3;
                 },
                 Command::Ending::abandons},
                {"cleans", "", "clean up on the way out",
                 [&cleaned](const Args&, const cli::Streams&) {
                     // The flag can only be seen as set if runMain returns to the test rather than
                     // ending the process.
                     cleaned = true;
                     return 4;
                 }},
            }};
}

} // namespace

TEST(CommandTableEnding, OnlyACommandThatCleansUpReturnsToMain) {
    // The threadsafe style runs each EXPECT_EXIT in a freshly started copy of the test program,
    // which suits a process that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool cleaned = false;
    auto t = endings(cleaned);
    EXPECT_EXIT(cli::runMain(t, 2, kStuck), ::testing::ExitedWithCode(3), "");
    // The table's own answers hold nothing to clean up: they end at once too, their output flushed.
    EXPECT_EXIT(cli::runMain(t, 2, kHelp), ::testing::ExitedWithCode(0), "");
    // The pattern is matched against the child's standard error.
    EXPECT_EXIT(cli::runMain(t, 2, kUnknown), ::testing::ExitedWithCode(2), "unknown command");
    // The other returns to main, whose return runs the destructors of what the command left.
    EXPECT_EQ(cli::runMain(t, 2, kCleans), 4);
    EXPECT_TRUE(cleaned);
}
