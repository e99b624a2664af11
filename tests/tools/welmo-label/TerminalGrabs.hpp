#pragma once
// The terminal window's grabs of welmo-label.

#include "tools/common/CommandTable.hpp"

namespace welmo {

int terminalGrabs(const cli::Args& args, const cli::Streams& io);

} // namespace welmo
