// termctl: a test program for the terminal library.
#include "Commands.hpp"

using namespace welmo;

int main(int argc, char** argv) {
    const cli::Tool tool{
        "termctl",
        "",
        {
            {"mirror", "COLSxROWS [--max N] [--chunk K]", "feed stdin to a screen mirror, print its snapshot",
             termctl::mirrorCommand},
        },
    };
    return cli::runMain(tool, argc, argv);
}
