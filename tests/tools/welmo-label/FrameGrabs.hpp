#pragma once
// The terminal frames' grabs of welmo-label.

#include "tools/common/CommandTable.hpp"

namespace welmo {

int frameGrabs(const cli::Args& args, const cli::Streams& io);

} // namespace welmo
