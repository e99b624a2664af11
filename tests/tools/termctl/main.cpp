// termctl: a test program for the terminal library.
#include "Command.hpp"

#include <iostream>

namespace termctl {

std::vector<Command> commands() {
    return {
        {"mirror",
         "mirror COLSxROWS [--max N] [--chunk K]   feed stdin to a screen mirror, print its snapshot",
         mirrorCommand},
        {"frame",
         std::string(kFrameUsage) + "   encode one frame to stdout, or print stdin's frames one a line",
         frameCommand},
        {"talk", std::string(kTalkUsage) + "   send control messages to a session host, print its frames",
         talkCommand},
        {"attach", std::string(kAttachUsage) + "   follow one session, one line per frame", attachCommand},
    };
}

} // namespace termctl

int main(int argc, char** argv) {
    auto all = termctl::commands();
    if (argc >= 2) {
        for (const auto& c : all) {
            if (c.name == argv[1]) {
                return c.run(termctl::Args(argv + 2, argv + argc));
            }
        }
    }
    std::cerr << "usage:\n";
    for (const auto& c : all) {
        std::cerr << "  termctl " << c.usage << "\n";
    }
    return 2;
}
