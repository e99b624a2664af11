/*
 * Reads and rewrites the palette's usage map, kept as text in the settings. load decodes it, and
 * record loads it afresh, counts one use, trims the map and writes the whole map back.
 */
#include "Tovik_Welmo/terminal/model/TerminalPaletteUsage.hpp"

#include <limits>

namespace welmo::TerminalPaletteUsage {

std::map<std::string, CommandPalette::Usage> load(const Settings& settings) {
    auto text = settings.text(kKey);
    if (!text) {
        return {};
    }
    return CommandPalette::decodeUsage(*text).value_or(std::map<std::string, CommandPalette::Usage>{});
}

void record(Settings& settings, const std::string& id, CommandPalette::Date now) {
    auto usage = load(settings);
    auto& entry = usage[id];
    // The count stops at the int64_t maximum rather than overflowing.
    if (entry.count < std::numeric_limits<int64_t>::max()) {
        entry.count += 1;
    }
    entry.last = now;
    // Session ids never come back once their session ends: the least lately chosen go first.
    while (usage.size() > kMaxRecords) {
        auto oldest = usage.end();
        for (auto it = usage.begin(); it != usage.end(); ++it) {
            // The id just recorded is never the one dropped; on equal times, the first in key
            // order goes.
            if (it->first != id && (oldest == usage.end() || it->second.last < oldest->second.last)) {
                oldest = it;
            }
        }
        usage.erase(oldest);
    }
    settings.setText(kKey, CommandPalette::encodeUsage(usage));
}

} // namespace welmo::TerminalPaletteUsage
