// The terminal session host's own program, installed beside the tool: `tovwelmo term-host` becomes
// this program with the same command line, so the host's callers and its process listing see the
// tool's command as before.

#include "BuildInfo.hpp"
#include "tools/tovwelmo/Commands.hpp"

#include <string>

using namespace welmo;

int main(int argc, char** argv) {
    const cli::Tool tool{
        tovwelmo::kHostProgram,
        std::string(tovwelmo::kHostProgram) + " " + tovwelmo::kVersion + " (" + tovwelmo::kBuild + ")",
        {tovwelmo::termHostRow(tovwelmo::termHostCommand)},
    };
    return cli::runMain(tool, argc, argv);
}
