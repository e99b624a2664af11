// termctl: a test program for the terminal library.
#include "Command.hpp"

#include <iostream>

namespace welmo::termctl {

std::vector<Command> commands() {
    return {
        {"mirror", "mirror COLSxROWS [--max N] [--chunk K]   feed stdin to a screen mirror, print its snapshot",
         mirrorCommand},
    };
}

} // namespace welmo::termctl

int main(int argc, char** argv) {
    auto all = welmo::termctl::commands();
    if (argc >= 2) {
        for (const auto& c : all) {
            if (c.name == argv[1]) {
                return c.run(welmo::termctl::Args(argv + 2, argv + argc));
            }
        }
    }
    std::cerr << "usage:\n";
    for (const auto& c : all) {
        std::cerr << "  termctl " << c.usage << "\n";
    }
    return 2;
}
