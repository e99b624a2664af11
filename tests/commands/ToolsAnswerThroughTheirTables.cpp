// The built tools, run as their users run them: each answers help, unknown commands and bad
// arguments through its command table.

#include "core/common/ChildProcess.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

// One run of a built tool: its path, its arguments, the exit code, the start of its standard
// output and the whole of its error output.
struct Row {
    std::string program;
    std::vector<std::string> args;
    int code;
    // This is only a prefix, so long help and list outputs need only their first lines; an empty
    // prefix accepts any output.
    std::string out; // what the output begins with
    std::string err; // the whole error output
};

// The usage lines below follow every argument error of their command, after the error line.
const std::string kStatusUsage =
    "usage: tovwelmo status [--line] [--top N] [--pretty] [--interval SECONDS]\n";

// The fan helper's rows expect this usage both after "serve" and when only options are given.
const std::string kServeUsage = "usage: tovwelmo-fan-helper serve [--socket PATH] [--hwmon-root SYSFS] "
                                "(--allow-uid UID | --allow-gid GID)...\n";
const std::string kSetUsage =
    "usage: fanctl set INDEX auto|manual [RPM] [--socket PATH] [--hold S] [--timeout S]\n";

} // namespace

// The rows expect exit code 2 for usage errors and 1 when valid arguments meet a failure, such as
// a missing scheme or an unreadable file. A usage error is followed by the command's usage or, for
// an unknown command, by a pointer to help. welmo-probe has no --version and rejects it as an
// unknown command.
TEST(ToolsAnswerThroughTheirTables, HelpErrorsAndVersion) {
    const std::vector<Row> rows = {
        {TOVWELMO, {"--version"}, 0, "tovwelmo " WELMO_VERSION " (" WELMO_BUILD ")\n", ""},
        {TOVWELMO, {"help"}, 0, "usage: tovwelmo COMMAND [ARGUMENTS]\n\ncommands:\n  status ", ""},
        {TOVWELMO, {"help", "status"}, 0, kStatusUsage, ""},
        {TOVWELMO,
         {"frob"},
         2,
         "",
         "error: unknown command \"frob\"\n\"tovwelmo help\" lists the commands\n"},
        {TOVWELMO,
         {"status", "--top", "many"},
         2,
         "",
         "error: --top must be a whole number, not \"many\"\n" + kStatusUsage},
        {TOVWELMO, {"status", "now"}, 2, "", "error: unexpected argument \"now\"\n" + kStatusUsage},
        {TOVWELMO,
         {"status", "--interval", "61"},
         2,
         "",
         "error: --interval must be from 0 to 60, not \"61\"\n" + kStatusUsage},
        {TOVWELMO,
         {"answer", "not-an-id"},
         2,
         "",
         "error: \"not-an-id\" is not a request id (36 characters of upper-case hexadecimal digits and "
         "hyphens, as a request printed it)\nusage: tovwelmo answer ID\n"},
        {TOVWELMO,
         {"suggest-cleanup", "xcode-derived-data"},
         2,
         "",
         "error: --reason TEXT is required: the owner reads it\n"
         "usage: tovwelmo suggest-cleanup --reason TEXT ITEM-ID...\n"},
        {TOVWELMO,
         {"stop", "12x"},
         2,
         "",
         "error: PID must be a whole number, not \"12x\"\n"
         "usage: tovwelmo stop [--force] [--reason TEXT] PID\n"},
        {TOVWELMO,
         {"wait-for-capacity", "--timeout", "1e9"},
         2,
         "",
         "error: --timeout must be from 0 to 3600, not \"1e9\"\n"
         "usage: tovwelmo wait-for-capacity [--timeout S]\n"},
        {PROBE, {"help"}, 0, "usage: welmo-probe COMMAND [ARGUMENTS]\n\ncommands:\n  apps ", ""},
        {PROBE,
         {"preview", "--limit", "x"},
         2,
         "",
         "error: --limit must be a number, not \"x\"\nusage: welmo-probe preview [--limit SECONDS]\n"},
        {TOVWELMO,
         {"cleanup-preview", "now"},
         2,
         "",
         "error: unexpected argument \"now\"\nusage: tovwelmo cleanup-preview\n"},
        {PROBE,
         {"leftovers"},
         2,
         "",
         "error: missing BUNDLE-ID\nusage: welmo-probe leftovers BUNDLE-ID [--sizes]\n"},
        {PROBE, {"explain"}, 2, "", "error: missing PID\nusage: welmo-probe explain PID\n"},
        {PROBE,
         {"explain", "12x"},
         2,
         "",
         "error: PID must be a whole number, not \"12x\"\nusage: welmo-probe explain PID\n"},
        {PROBE, {"table", "all"}, 2, "", "error: unexpected argument \"all\"\nusage: welmo-probe table\n"},
        {PROBE,
         {"snapshot", "--interval", "-1"},
         2,
         "",
         "error: --interval must be at least 0, not \"-1\"\nusage: welmo-probe snapshot [--interval "
         "SECONDS]\n"},
        {PROBE,
         {"--version"},
         2,
         "",
         "error: unknown command \"--version\"\n\"welmo-probe help\" lists the commands\n"},
        {TERMCTL,
         {"mirror", "80x"},
         2,
         "",
         "error: bad size \"80x\"\nusage: termctl mirror COLSxROWS [--max N] [--chunk K]\n"},
        {TERMCTL,
         {"mirror", "80x24", "--chunk", "0"},
         2,
         "",
         "error: --chunk must be at least 1, not \"0\"\nusage: termctl mirror COLSxROWS [--max N] [--chunk "
         "K]\n"},
        {TERMCTL, {"mirror", "4x1"}, 0, "", ""},
        {TERMCTL, {"schemes", "list"}, 0, "12-bit Rainbow\n3024 Day\n", ""},
        {TERMCTL,
         {"schemes", "export", "Tomorrow Night", "kitty"},
         0,
         "# Tomorrow Night\nforeground #c5c8c6\n",
         ""},
        {TERMCTL,
         {"schemes", "export", "No Such Scheme", "kitty"},
         1,
         "",
         "error: the library has no scheme named \"No Such Scheme\"\n"},
        {TERMCTL,
         {"schemes", "export", "Tomorrow Night", "xterm"},
         2,
         "",
         "error: FORMAT is one of iTerm, ghostty, kitty, warp, not \"xterm\"\n"
         "usage: termctl schemes list | export NAME FORMAT | read FILE\n"},
        {TERMCTL,
         {"schemes", "read", WELMO_FIXTURES "/schemes/Catppuccin Mocha.conf"},
         0,
         "format: kitty\nname: Catppuccin Mocha\nforeground: CDD6F4\nbackground: 1E1E2E\ncursor: F5E0DC\n",
         ""},
        {TERMCTL,
         {"schemes", "read", WELMO_FIXTURES "/schemes/SOURCES.md"},
         1,
         "",
         "error: " WELMO_FIXTURES "/schemes/SOURCES.md is no scheme file that can be read\n"},
        {FAN_HELPER, {"--version"}, 0, "tovwelmo-fan-helper " WELMO_VERSION " (" WELMO_BUILD ")\n", ""},
        {FAN_HELPER,
         {"--socket", "/nonexistent/fan.sock"},
         2,
         "",
         "error: name the users or groups to serve with --allow-uid or --allow-gid\n" + kServeUsage},
        {FAN_HELPER,
         {"serve", "--allow-uid", "-1"},
         2,
         "",
         "error: --allow-uid must be from 0 to 4294967294, not \"-1\"\n" + kServeUsage},
        {FANCTL, {"set", "0", "auto", "100"}, 2, "", "error: auto takes no speed\n" + kSetUsage},
        {FANCTL, {"--socket", "/x", "set", "0", "manual"}, 2, "", "error: missing RPM\n" + kSetUsage},
        {FANCTL,
         {"set", "0", "manual", "nan"},
         2,
         "",
         "error: RPM must be a number, not \"nan\"\n" + kSetUsage},
    };
    for (const auto& row : rows) {
        ChildSpec spec{row.program, row.args};
        // Standard error is captured apart from standard output so that each one is compared on
        // its own.
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(20);
        // The timeout keeps a hung tool from stalling the whole test.
        auto r = runChild(spec);
        // The command line is rebuilt here for the failure messages.
        std::string call = row.program;
        for (const auto& a : row.args) {
            call += " " + a;
        }
        // ASSERT stops the test when a program cannot start, since the checks after it would only
        // report empty output.
        ASSERT_TRUE(r.launched) << call;
        EXPECT_EQ(r.exitCode, row.code) << call;
        // When the output is shorter than the expected prefix, substr returns all of it and the
        // comparison fails.
        EXPECT_EQ(r.output.substr(0, row.out.size()), row.out) << call;
        EXPECT_EQ(r.error, row.err) << call;
    }
}

// File names come from whoever made the file: termctl prints them as one line of plain text, so a name
// can neither fake an output line nor send the terminal an escape sequence.
TEST(ToolsAnswerThroughTheirTables, SchemeFileNamesArePrintedAsPlainText) {
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs apart, and removing the directory first clears whatever
    // an earlier run with the same id left.
    fs::path dir = fs::temp_directory_path() / ("termctl-names-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The name holds a newline, an OSC title sequence ended by BEL, and the C1 control CSI in its
    // two-byte UTF-8 form before "2J". The literal is split so that the hex escape ends at 9b
    // instead of taking the following 2 as another digit.
    const std::string hostile = "Mocha\nformat: warp\x1b]0;owned\x07\xc2\x9b"
                                "2J";
    // The .conf copy is a readable scheme and the .txt file is not one; no .gone file is ever
    // made.
    fs::copy_file(WELMO_FIXTURES "/schemes/Catppuccin Mocha.conf", dir / (hostile + ".conf"));
    std::ofstream(dir / (hostile + ".txt")) << "not a scheme\n";

    struct Case {
        std::string file;
        int code;
        std::string out;
        std::string err;
    };
    // The newline is shown as a space and each control character as one "?", the two-byte C1
    // character included, so the name stays on one line with no escape sequence.
    const std::string shown = "Mocha format: warp?]0;owned??2J";
    // The name appears in the scheme's name line and in the error messages, where it follows the
    // directory, which is printed as it is.
    const Case cases[] = {
        {hostile + ".conf", 0, "format: kitty\nname: " + shown + "\nforeground: CDD6F4\n", ""},
        {hostile + ".txt", 1, "",
         "error: " + (dir / "").string() + shown + ".txt is no scheme file that can be read\n"},
        {hostile + ".gone", 1, "",
         "error: " + (dir / "").string() + shown +
             ".gone cannot be read (a regular file of at most 1 MiB)\n"},
    };
    for (const Case& c : cases) {
        ChildSpec spec{TERMCTL, {"schemes", "read", (dir / c.file).string()}};
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(20);
        auto r = runChild(spec);
        ASSERT_TRUE(r.launched);
        EXPECT_EQ(r.exitCode, c.code) << c.out;
        EXPECT_EQ(r.output.substr(0, c.out.size()), c.out);
        EXPECT_EQ(r.error, c.err);
    }
    // Removes the files with the hostile names.
    fs::remove_all(dir);
}
