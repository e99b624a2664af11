// tovwelmo-fan-helper: the privileged fan helper daemon and its installer.
#include "Commands.hpp"

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    // Options without a command ("--socket PATH …") are the daemon's own.
    std::vector<const char*> args(argv, argv + argc);
    if (args.size() > 1 && std::strncmp(args[1], "--", 2) == 0 && std::strcmp(args[1], "--help") != 0 &&
        std::strcmp(args[1], "--version") != 0) {
        args.insert(args.begin() + 1, "serve");
    }
    return welmo::cli::runMain(welmo::fanhelper::helperTool(), int(args.size()), args.data());
}
