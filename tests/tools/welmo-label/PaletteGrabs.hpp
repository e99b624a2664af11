#pragma once
// The command palette, command marks, a long command's notice and the terminal's menus, as grabs
// of welmo-label.

#include "tools/common/CommandTable.hpp"

namespace welmo {

int paletteGrabs(const cli::Args& args, const cli::Streams& io);

} // namespace welmo
