#pragma once
// The colour-scheme browser's and the terminal settings window's grabs of welmo-label.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int schemeGrabs(const cli::Args& args, const cli::Streams& io);
int settingsGrabs(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
