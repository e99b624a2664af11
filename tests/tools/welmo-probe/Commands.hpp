#pragma once
// welmo-probe: a test tool that prints what the monitoring core sees on this machine. Each command
// is a handler in its own file and a row of the table in main.cpp.

#include "tools/common/CommandTable.hpp"

namespace welmo::probe {

using cli::Args;
using cli::Streams;

int clean(const Args& args, const Streams& io);
int explain(const Args& args, const Streams& io);
int metrics(const Args& args, const Streams& io);
int network(const Args& args, const Streams& io);
int preview(const Args& args, const Streams& io);
int scan(const Args& args, const Streams& io);
int selfUpdateCheck(const Args& args, const Streams& io);
int sensors(const Args& args, const Streams& io);
int snapshot(const Args& args, const Streams& io);
int table(const Args& args, const Streams& io);

} // namespace welmo::probe
