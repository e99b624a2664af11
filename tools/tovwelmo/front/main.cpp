// `tovwelmo` as users and AI tools run it. AI tools run `tovwelmo hook` on every prompt and ask for
// `status` again and again, so this program holds only what those and `--version` need, and its
// start costs about what a static C program's does. Every other command (and a status it cannot
// answer from a fresh status file) is the full tool's, beside it in the same folder: this process
// becomes that program with the same command line, so what the command prints, its exit status and
// its process listing are as if the full tool had been run.

#include "BuildInfo.hpp"
#include "platform/Files.hpp"
#include "tools/tovwelmo/Programs.hpp"
#include "tools/tovwelmo/hook/FreshStatus.hpp"
#include "tools/tovwelmo/hook/Hook.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace welmo;

namespace {

bool is(const char* given, const char* word) {
    return std::strcmp(given, word) == 0;
}

// Replaces this process with `name` from this program's own folder (beside its real file, so a link
// such as ~/.local/bin/tovwelmo leads there too; never found through PATH), keeping argv. Returns
// only when that fails, with a line on stderr.
int handOver(const char* name, const char* what, char** argv) {
    auto program = platform::auxiliaryExecutable(name);
    if (!program) {
        std::fprintf(stderr, "error: the %s program %s is missing from the tool's folder\n", what, name);
        return 1;
    }
    ::execv(program->c_str(), argv);
    std::fprintf(stderr, "error: cannot start the %s %s: %s\n", what, program->c_str(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Started with no argv[0] at all, the full tool still gets one.
    char fallback[] = "tovwelmo";
    char* noArguments[] = {fallback, nullptr};
    if (argc < 1) {
        argc = 1;
        argv = noArguments;
    }
    const char* command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (is(command, "--version") || is(command, "version"))) {
        std::printf("%s %s (%s)\n", tovwelmo::kFrontProgram, tovwelmo::kVersion, tovwelmo::kBuild);
        std::fflush(stdout);
        ::_exit(0);
    }
    // Its arguments are ignored, as the full tool ignores them, but for a lone request of its usage.
    if (is(command, "hook") && !(argc == 3 && (is(argv[2], "--help") || is(argv[2], "-h")))) {
        // Nothing may turn into a failure, not even a reader gone before the line is written.
        std::signal(SIGPIPE, SIG_IGN);
        tovwelmo::hook(STDIN_FILENO, tovwelmo::HookSources::machine(), {stdout, stderr},
                       tovwelmo::kHookLimit);
        std::fflush(stdout);
        ::_exit(0);
    }
    // AI tools ask for the load again and again: from a fresh status file this answers it.
    if (is(command, "status")) {
        if (auto code = tovwelmo::freshStatus(argc - 2, argv + 2, stdout)) {
            std::fflush(stdout);
            ::_exit(*code);
        }
    }
    // The session host straight away; with arguments, the full tool says what is wrong with them.
    if (argc == 2 && is(command, "term-host")) {
        return handOver(tovwelmo::kHostProgram, "session host", argv);
    }
    return handOver(tovwelmo::kFullProgram, "full tool", argv);
}
