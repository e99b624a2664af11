/*
 * Each subcommand checks that it was given no arguments and then returns the exit status of the
 * step of the same name, writing to the command's streams.
 */
#include "Commands.hpp"
#include "FanHelperInstall.hpp"

namespace welmo::fanhelper {

int installCommand(const cli::Args& args, const cli::Streams& io) {
    cli::noArguments(args);
    return install(io.out, io.err);
}

int uninstallCommand(const cli::Args& args, const cli::Streams& io) {
    cli::noArguments(args);
    return uninstall(io.out, io.err);
}

int enableCommand(const cli::Args& args, const cli::Streams& io) {
    cli::noArguments(args);
    return enable(io.out, io.err);
}

} // namespace welmo::fanhelper
