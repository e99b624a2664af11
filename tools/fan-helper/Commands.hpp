#pragma once
// The fan helper's commands: the daemon itself and its installation as a systemd unit.

#include "tools/common/CommandTable.hpp"

#include <string>

namespace welmo::fanhelper {

int serveCommand(const cli::Args& args, const cli::Streams& io);
int restoreCommand(const cli::Args& args, const cli::Streams& io);
int installCommand(const cli::Args& args, const cli::Streams& io);
int uninstallCommand(const cli::Args& args, const cli::Streams& io);
int enableCommand(const cli::Args& args, const cli::Streams& io);

std::string helperVersion();
cli::Tool helperTool();

} // namespace welmo::fanhelper
