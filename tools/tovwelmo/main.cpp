// The full companion tool: AI tools run it for the machine's status and to file requests. Users run
// it as `tovwelmo`, the small front beside it (front/main.cpp), which hands it every command but the
// hook and the version with the same command line; run on its own it answers those two as well,
// and hands `term-host` over to the session host's own program.

#include "BuildInfo.hpp"
#include "Commands.hpp"
#include "core/monitor/WelmoConfig.hpp"

#include <cstdio>
#include <string>

using namespace welmo;

int main(int argc, char** argv) {
    using cli::Command;
    const cli::Tool tool{
        "tovwelmo",
        std::string("tovwelmo ") + tovwelmo::kVersion + " (" + tovwelmo::kBuild + ")",
        {
            // Its worker threads may sit in a read of a stuck process; they must not hold the exit.
            {"status", "[--line] [--top N] [--pretty] [--interval SECONDS]",
             "the machine's load as compact JSON for AI tools, or as one line of text",
             tovwelmo::statusCommand, Command::Ending::abandons},
            {"disk-usage", "[PATH] [--depth N]",
             "what takes a folder's or the disk's space and what can go, as compact JSON for AI tools",
             tovwelmo::diskUsageCommand},
            // The commands that read the process table end the same way.
            {"cleanup-preview", "",
             "what the cleanup would offer now, with sizes, as compact JSON for AI tools",
             tovwelmo::cleanupPreviewCommand, Command::Ending::abandons},
            {"suggest-quit", "--reason TEXT NAME-OR-PID...",
             "ask the owner to quit running programs; prints the request's id",
             tovwelmo::onMachine(tovwelmo::suggestQuit), Command::Ending::abandons},
            {"suggest-cleanup", "--reason TEXT ITEM-ID...",
             "ask the owner to clean cleanup items; prints the request's id",
             tovwelmo::onMachine(tovwelmo::suggestCleanup)},
            {"suggest-uninstall", "--reason TEXT APP",
             "ask the owner to uninstall a program; prints the request's id",
             tovwelmo::onMachine(tovwelmo::suggestUninstall)},
            {"scan", "[--volume PATH] [PATH]",
             "ask for a disk-usage scan of a volume or folder; prints the request's id",
             tovwelmo::onMachine(tovwelmo::scan)},
            {"answer", "ID", "the request of that id as it stands: pending, answered or expired",
             tovwelmo::onMachine(tovwelmo::answer)},
            {"stop", "[--force] [--reason TEXT] PID",
             "stop an AI task of this session and its AI-task descendants (kill_ai_process)",
             tovwelmo::onMachine(tovwelmo::stop), Command::Ending::abandons},
            {"wait-for-capacity", "[--timeout S]",
             "wait until the load is below overloaded, at most S seconds (60 unless given)",
             tovwelmo::onMachine(tovwelmo::waitForCapacity), Command::Ending::abandons},
            // Tool calls sample and stop processes on threads that a stuck read may hold.
            {"mcp", "", "serve the AI-tool operations as an MCP server on standard input and output",
             tovwelmo::mcp, Command::Ending::abandons},
            {"hook", "",
             "what AI tools' hooks run: the one-line load for a new session or prompt, or typed by "
             "hand, from the status file",
             tovwelmo::hookCommand, Command::Ending::abandons},
            {"integration", "status|connect|disconnect [--tool PATH]",
             "link this tool and register it with Claude Code and Claude Desktop, or show or undo that",
             tovwelmo::integrationCommand},
            // The host is a program of its own beside this one; see HostProgram.cpp.
            tovwelmo::termHostRow([first = std::string(argv[0] ? argv[0] : "tovwelmo")](
                                      const cli::Args& args, const cli::Streams& io) {
                return tovwelmo::runHostProgram(first, args, io);
            }),
        },
    };
    // A configuration that is there but unusable gives the built-in lists: said, not passed over.
    if (argc > 1 && argv[1][0] != '-') {
        if (auto problem = WelmoConfig::problem()) {
            std::fprintf(stderr, "tovwelmo: warning: %s\n", problem->c_str());
        }
    }
    return cli::runMain(tool, argc, argv);
}
