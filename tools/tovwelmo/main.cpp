// The companion tool: AI tools run it for the machine's status and to file requests; the
// application starts it as the terminal session host.

#include "BuildInfo.hpp"
#include "Commands.hpp"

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
        },
    };
    return cli::runMain(tool, argc, argv);
}
