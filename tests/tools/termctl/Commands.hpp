/*
 * Entry points of termctl's subcommands; each receives the arguments after its name and the output
 * streams, and returns the exit status.
 */
#pragma once
// termctl's commands; main.cpp holds their table.

#include "tools/common/CommandTable.hpp"

namespace welmo::termctl {

int mirrorCommand(const cli::Args& args, const cli::Streams& io);
int frameCommand(const cli::Args& args, const cli::Streams& io);
int talkCommand(const cli::Args& args, const cli::Streams& io);
int attachCommand(const cli::Args& args, const cli::Streams& io);
int saveLoopCommand(const cli::Args& args, const cli::Streams& io);
int hostSaveLoopCommand(const cli::Args& args, const cli::Streams& io);
int schemesCommand(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::termctl
