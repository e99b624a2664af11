#pragma once
// The grabs of the menu-bar items: their pictures for a fixed sample on a light and on a dark
// panel, the tray's square slots of every value set, and the items' menu.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int render(const cli::Args& args, const cli::Streams& io);
int tray(const cli::Args& args, const cli::Streams& io);
int menus(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
