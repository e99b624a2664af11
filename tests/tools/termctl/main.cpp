// termctl: a test program for the terminal library.
#include "Commands.hpp"

using namespace welmo;

// Runs the tool table through cli::runMain, and whatever that returns becomes the process's exit
// status.
int main(int argc, char** argv) {
    // Each command entry gives its name, the usage text shown after it, a one-line help, and the
    // termctl function that runs it. The second field of the tool is left empty.
    const cli::Tool tool{
        "termctl",
        "",
        {
            {"mirror", "COLSxROWS [--max N] [--chunk K]", "feed stdin to a screen mirror, print its snapshot",
             termctl::mirrorCommand},
            {"frame", "encode control JSON | encode input|output SESSION DATA | decode",
             "encode one frame to stdout, or print the frames of stdin one a line", termctl::frameCommand},
            {"talk", "SOCKET [--until OP] [--quiet MS] JSON...",
             "send control messages to a session host and print the frames that come back",
             termctl::talkCommand},
            {"attach",
             "SOCKET (SESSION | --create [--command CMD]) [--cols N] [--rows N] [--input DATA] [--count N]",
             "follow one session of a session host, one line per frame", termctl::attachCommand},
            {"save-loop", "FOLDER", "save sessions into a folder again and again until killed",
             termctl::saveLoopCommand},
            {"host-save-loop", "SOCKET FOLDER",
             "run a session host with two busy sessions that saves them every 2 ms",
             termctl::hostSaveLoopCommand},
            {"schemes", "list | export NAME FORMAT | read FILE",
             "list the scheme library, write a scheme as iTerm, ghostty, kitty or warp, or read a scheme "
             "file",
             termctl::schemesCommand},
        },
    };
    // Both argc and argv go to runMain unchanged, so choosing the command and reading its
    // arguments both happen there.
    return cli::runMain(tool, argc, argv);
}
