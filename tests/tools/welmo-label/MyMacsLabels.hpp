#pragma once
// The My Macs and remote-access views for welmo-label.

#include "tools/common/CommandTable.hpp"

namespace welmo::labels {

int myMacs(const cli::Args& args, const cli::Streams& io);
int remote(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::labels
