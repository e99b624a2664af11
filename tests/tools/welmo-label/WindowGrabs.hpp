#pragma once
// The grabs of the uninstall and updates windows and of the update banner.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int uninstallGrabs(const cli::Args& args, const cli::Streams& io);
int updatesGrabs(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
