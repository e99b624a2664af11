/*
 * Dispatches a tool's command line through a table of commands. run adds the built-in help and
 * version rows, maps args[0] and its flag spellings to a row, and calls that row's handler with
 * the remaining arguments. Failures become "error: …" lines, with status 2 for usage mistakes and
 * 1 for other exceptions. runMain then picks between returning from main and ending the process at
 * once.
 */
#include "CommandTable.hpp"

#include "core/compact/CompactJson.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace welmo::cli {

namespace {

// Texts from the command line and from errors reach the terminal without its control sequences.
void line(FILE* to, const std::string& text) {
    std::string safe = Compact::terminalText(text);
    safe += '\n';
    std::fwrite(safe.data(), 1, safe.size(), to);
}

std::string usageLine(const Tool& tool, const Command& c) {
    return "usage: " + tool.name + " " + c.name + (c.usage.empty() ? "" : " " + c.usage);
}

void list(const Tool& tool, const std::vector<Command>& commands, FILE* to) {
    // Every name is padded to the longest plus three spaces. With "help" (4) and "version" (7) the
    // width is 7, so "help" gets 7 - 4 + 3 = 6 spaces.
    size_t width = 0;
    for (const auto& c : commands) {
        width = std::max(width, c.name.size());
    }
    line(to, "usage: " + tool.name + " COMMAND [ARGUMENTS]");
    line(to, "");
    line(to, "commands:");
    for (const auto& c : commands) {
        line(to, "  " + c.name + std::string(width - c.name.size() + 3, ' ') + c.summary);
    }
    line(to, "");
    line(to, "\"" + tool.name + " help COMMAND\" shows how to use a command.");
}

void describe(const Tool& tool, const Command& c, FILE* to) {
    line(to, usageLine(tool, c));
    line(to, c.summary);
}

// Matches the name exactly and the first row wins, so a tool row named "help" hides the built-in
// one.
const Command* find(const std::vector<Command>& commands, const std::string& name) {
    for (const auto& c : commands) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

int unknown(const Tool& tool, const std::string& name, FILE* err) {
    line(err, "error: unknown command \"" + name + "\"");
    line(err, "\"" + tool.name + " help\" lists the commands");
    return 2;
}

// The tool's own rows and the ones every tool has.
std::vector<Command> allCommands(const Tool& tool) {
    std::vector<Command> all = tool.commands;
    // The handler keeps tool by reference, so the Tool must outlive the run. It rebuilds the full
    // list on each call, so "help COMMAND" also covers "help" and "version".
    all.push_back({"help", "[COMMAND]", "list the commands, or show how to use one",
                   [&tool](const Args& args, const Streams& io) {
                       auto named = Arguments(args, {}).positional(0, 1, "COMMAND");
                       auto commands = allCommands(tool);
                       if (named.empty()) {
                           list(tool, commands, io.out);
                           return 0;
                       }
                       const Command* c = find(commands, named[0]);
                       if (!c) {
                           return unknown(tool, named[0], io.err);
                       }
                       describe(tool, *c, io.out);
                       return 0;
                   }});
    if (!tool.version.empty()) {
        all.push_back(
            {"version", "", "print the version and build", [&tool](const Args& args, const Streams& io) {
                 noArguments(args);
                 line(io.out, tool.version);
                 return 0;
             }});
    }
    return all;
}

// The usual spellings of the built-in commands.
std::string commandName(const std::string& given) {
    if (given == "--help" || given == "-h") {
        return "help";
    }
    if (given == "--version") {
        return "version";
    }
    return given;
}

} // namespace

int run(const Tool& tool, const Args& args, const Streams& io) {
    auto commands = allCommands(tool);
    if (args.empty()) {
        line(io.err, "error: no command given");
        list(tool, commands, io.err);
        return 2;
    }
    const Command* c = find(commands, commandName(args[0]));
    if (!c) {
        return unknown(tool, args[0], io.err);
    }
    Args rest(args.begin() + 1, args.end());
    // A lone "--help" or "-h" after any command prints that command's usage instead of running it.
    // When other arguments come with it, the handler sees them all.
    if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
        describe(tool, *c, io.out);
        return 0;
    }
    // UsageError is caught first: it adds the command's usage line and gives 2, while any other
    // exception prints only its message and gives 1.
    try {
        return c->run(rest, io);
    } catch (const UsageError& e) {
        line(io.err, std::string("error: ") + e.what());
        line(io.err, usageLine(tool, *c));
        return 2;
    } catch (const std::exception& e) {
        line(io.err, std::string("error: ") + e.what());
        return 1;
    }
}

int runMain(const Tool& tool, int argc, const char* const* argv) {
    Args args(argv + 1, argv + argc);
    int code = run(tool, args);
    // Only the tool's own rows are searched, without commandName. So built-ins, their flag
    // spellings, unknown names and an empty command line all leave c null and take the _Exit path.
    const Command* c = args.empty() ? nullptr : find(tool.commands, args[0]);
    // The built-in commands and the usage errors hold nothing to clean up either: their short run
    // skips the static destructors (one page of the program each, `--version` runs often).
    if (!c || c->ending == Command::Ending::abandons) {
        // _Exit skips stdio's own flushing, so both streams are flushed here or buffered output
        // would be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}

} // namespace welmo::cli
