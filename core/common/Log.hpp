#pragma once
// Warnings meant for whoever reads the program's diagnostics (the journal of the desktop session,
// a terminal): what the program dropped or could not do without failing the operation.

#include <functional>
#include <string_view>

namespace welmo::log {

// One line; written to standard error unless a sink is installed.
void warning(std::string_view text);

using Sink = std::function<void(std::string_view line)>;
// Installs a sink for every later warning (tests); an empty one restores standard error.
void setSink(Sink sink);

} // namespace welmo::log
