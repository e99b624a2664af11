#pragma once
// The grabs of the menu panel's system and apps pages and of the fan block.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int pages(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
