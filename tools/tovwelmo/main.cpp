// The companion tool: AI tools run it for the machine's status and to file requests; the
// application starts it as the terminal session host.

#include "BuildInfo.hpp"
#include "Commands.hpp"
#include "core/compact/CompactJson.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage(FILE* out) {
    std::fprintf(out, "usage: tovwelmo --version\n       tovwelmo %s\n       tovwelmo term-host\n",
                 tovwelmo::kStatusUsage);
    return out == stdout ? 0 : 2;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        return usage(stderr);
    }
    std::string command = argv[1];
    tovwelmo::Args args(argv + 2, argv + argc);
    if (command == "--version" || command == "version") {
        std::printf("tovwelmo %s (%s)\n", tovwelmo::kVersion, tovwelmo::kBuild);
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        return usage(stdout);
    }
    if (command == "status") {
        return tovwelmo::status(args);
    }
    std::fprintf(stderr, "tovwelmo: unknown command \"%s\"\n", Compact::terminalText(command).c_str());
    return usage(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // The session host ends by returning, after it has closed its socket and its sessions.
    if (argc >= 2 && std::string(argv[1]) == "term-host") {
        return tovwelmo::termHost(tovwelmo::Args(argv + 2, argv + argc));
    }
    int code = run(argc, argv);
    // Worker threads may still sit in a read of a stuck process; they must not hold the exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
