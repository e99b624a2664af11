#pragma once
// welmo-label guide FOLDER: the guide window and the services menu.

#include "tools/common/CommandTable.hpp"

namespace welmo::label {

int guideGrabs(const cli::Args& args, const cli::Streams& io);

} // namespace welmo::label
