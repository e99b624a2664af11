// The companion tool: AI tools run it for the machine's status and to file requests; the
// application starts it as the terminal session host.

#include "BuildInfo.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage(FILE* out) {
    std::fprintf(out, "usage: tovwelmo --version\n");
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage(stderr);
    }
    std::string command = argv[1];
    if (command == "--version" || command == "version") {
        std::printf("tovwelmo %s (%s)\n", tovwelmo::kVersion, tovwelmo::kBuild);
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        return usage(stdout);
    }
    std::fprintf(stderr, "tovwelmo: unknown command \"%s\"\n", command.c_str());
    return usage(stderr);
}
