#pragma once
// The maintenance windows' grabs of welmo-label.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int cleanup(const cli::Args& args, const cli::Streams& io);
int disk(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
