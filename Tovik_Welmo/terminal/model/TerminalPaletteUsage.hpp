#pragma once
// How often and how lately each palette command was chosen, kept in the settings under
// "terminalPaletteUsage" as one JSON object by command id. Records are added or replaced; past
// kMaxRecords (ids of ended sessions and removed profiles pile up) the least lately chosen goes.
// Unreadable data reads as no usage and is replaced at the next choice.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "term/palette/CommandPalette.hpp"

#include <map>
#include <string>

namespace welmo::TerminalPaletteUsage {

inline constexpr const char* kKey = "terminalPaletteUsage";
inline constexpr size_t kMaxRecords = 1000;

std::map<std::string, CommandPalette::Usage> load(const Settings& settings);
// Counts one more use of the command at `now`, read afresh from the settings.
void record(Settings& settings, const std::string& id, CommandPalette::Date now);

} // namespace welmo::TerminalPaletteUsage
