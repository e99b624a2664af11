// The hand-over from `tovwelmo term-host` to the session host's own program. The host links the
// TLS, WebSocket and remote-access libraries; kept out of the tool, they cost nothing at the start
// of the commands AI tools run many times a minute. Nothing here may name the host's code, or the
// linker brings it back into the tool.

#include "Commands.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace welmo::tovwelmo {

cli::Command termHostRow(cli::Command::Handler run) {
    return {"term-host", "",
            "the terminal session host that the application starts; ends on SIGTERM or SIGHUP",
            std::move(run), cli::Command::Ending::returns};
}

int runHostProgram(const std::string& program, const std::string& firstArgument, const Args& args,
                   const cli::Streams& io) {
    cli::noArguments(args);
    std::vector<std::string> words{firstArgument, "term-host"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Whatever this process wrote so far comes before the host's own output.
    std::fflush(io.out);
    std::fflush(io.err);
    ::execv(program.c_str(), argv.data());
    std::fprintf(io.err, "error: cannot start the session host %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return 1;
}

int runHostProgram(const std::string& firstArgument, const Args& args, const cli::Streams& io) {
    cli::noArguments(args);
    // Beside the real file: a link to the tool (~/.local/bin/tovwelmo) leads here too.
    auto program = platform::auxiliaryExecutable(kHostProgram);
    if (!program) {
        std::fprintf(io.err, "error: the session host program %s is missing from the tool's folder\n",
                     kHostProgram);
        return 1;
    }
    return runHostProgram(*program, firstArgument, args, io);
}

} // namespace welmo::tovwelmo
