// The companion tool: AI tools run it for the machine's status and to file requests; the
// application starts it as the terminal session host.

#include "BuildInfo.hpp"
#include "Commands.hpp"
#include "core/compact/CompactJson.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace welmo {

namespace {

int usage(FILE* out) {
    std::fprintf(out, "usage: tovwelmo --version\n       tovwelmo %s\n       tovwelmo %s\n",
                 tovwelmo::kStatusUsage, tovwelmo::kDiskUsageUsage);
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
    if (command == "disk-usage") {
        return tovwelmo::diskUsage(args);
    }
    std::fprintf(stderr, "tovwelmo: unknown command \"%s\"\n", Compact::terminalText(command).c_str());
    return usage(stderr);
}

} // namespace

} // namespace welmo

int main(int argc, char** argv) {
    int code = welmo::run(argc, argv);
    // Worker threads may still sit in a read of a stuck process; they must not hold the exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
