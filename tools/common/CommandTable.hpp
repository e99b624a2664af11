#pragma once
// A tool's commands in one table: each row holds a command's name, usage, one-line summary and
// handler. The table adds "help" ("--help", "-h") and, for a tool with a version, "version"
// ("--version"); an unknown command or a `UsageError` becomes one "error: …" line on stderr, with
// the usage where it helps, and exit status 2.

#include "tools/common/Arguments.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace welmo::cli {

// Where a command writes: stdout and stderr in the tools, memory streams in tests.
struct Streams {
    FILE* out = stdout;
    FILE* err = stderr;
};

struct Command {
    using Handler = std::function<int(const Args& args, const Streams& io)>;
    // How the process ends once the command is done.
    enum class Ending {
        returns,  // main returns, so destructors run and the command can clean up after itself
        abandons, // flushed and ended at once: a thread stuck in the kernel must not hold the exit
    };

    std::string name;
    std::string usage;   // what may follow the name ("[--line] [--top N]"); empty when nothing may
    std::string summary; // one line in the list of commands
    Handler run;         // gets the arguments after the name; throws UsageError on bad ones
    Ending ending = Ending::returns;
};

struct Tool {
    std::string name;    // as the user types it: "tovwelmo"
    std::string version; // the line "--version" prints; empty when the tool has none
    std::vector<Command> commands;
};

// Runs the command that args[0] names with the arguments after it; gives the exit status.
int run(const Tool& tool, const Args& args, const Streams& io = {});

// The body of a tool's main: runs the command argv names and gives its status, or, when the
// command abandons its threads or is one the table adds ("help", "version", an unknown one), flushes
// the output and ends the process with that status.
int runMain(const Tool& tool, int argc, const char* const* argv);

} // namespace welmo::cli
