#pragma once
// The grabs of the menu panel on a sample of this machine and of the two floating panels (the quit
// suggestion and the low disk).

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int panel(const cli::Args& args, const cli::Streams& io);
int floating(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
