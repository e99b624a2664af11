#pragma once
// welmo-probe: a test tool that prints what the monitoring core sees on this machine. Each command
// is a handler in its own file and a row of the table in main.cpp.

#include "tools/common/CommandTable.hpp"

#include <optional>
#include <string>

namespace welmo::probe {

using cli::Args;
using cli::Streams;

// Prints encoded store JSON and a line feed; nothing encoded (a number JSON cannot carry) is an
// error, exit status 1.
int printEncoded(const std::optional<std::string>& text, const Streams& io);

int apps(const Args& args, const Streams& io);
int clean(const Args& args, const Streams& io);
int explain(const Args& args, const Streams& io);
int leftovers(const Args& args, const Streams& io);
int metrics(const Args& args, const Streams& io);
int network(const Args& args, const Streams& io);
int preview(const Args& args, const Streams& io);
int scan(const Args& args, const Streams& io);
int selfUpdateCheck(const Args& args, const Streams& io);
int sensors(const Args& args, const Streams& io);
int snapshot(const Args& args, const Streams& io);
int table(const Args& args, const Streams& io);
int updates(const Args& args, const Streams& io);

} // namespace welmo::probe
