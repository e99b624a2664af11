// `tovwelmo hook` in the tool's command table; see hook/Hook.hpp. The program users run as
// `tovwelmo` answers it itself, so this row serves `tovwelmo hook --help` and the full tool run
// on its own.

#include "Commands.hpp"

#include <csignal>
#include <unistd.h>

namespace welmo::tovwelmo {

int hookCommand(const Args&, const cli::Streams& io) {
    // Arguments are ignored: nothing the hook is given may turn into a failure, not even a reader
    // that has gone before the line is written.
    std::signal(SIGPIPE, SIG_IGN);
    return hook(STDIN_FILENO, HookSources::machine(), io, kHookLimit);
}

} // namespace welmo::tovwelmo
