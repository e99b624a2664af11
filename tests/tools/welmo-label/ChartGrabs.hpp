#pragma once
// The grabs of the load page's charts and dials and of the desktop widget, at scale 1 and 2.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int charts(const cli::Args& args, const cli::Streams& io);
int widget(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
