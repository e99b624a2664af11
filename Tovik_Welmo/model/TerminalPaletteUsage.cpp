/*
 * Keeps the command palette's per-id usage in settings under kKey as one encoded text. load
 * decodes it; record reads it, bumps one entry and writes the whole map back.
 */
#include "Tovik_Welmo/model/TerminalPaletteUsage.hpp"

namespace welmo::TerminalPaletteUsage {

std::map<std::string, CommandPalette::Usage> load(const Settings& settings) {
    auto text = settings.text(kKey);
    // A missing value and one that fails to decode both give an empty map, so record then writes a
    // map holding only the new entry.
    if (!text) {
        return {};
    }
    return CommandPalette::decodeUsage(*text).value_or(std::map<std::string, CommandPalette::Usage>{});
}

void record(Settings& settings, const std::string& id, CommandPalette::Date now) {
    auto usage = load(settings);
    // operator[] inserts a default entry for an id not seen before.
    auto& entry = usage[id];
    entry.count += 1;
    entry.last = now;
    settings.setText(kKey, CommandPalette::encodeUsage(usage));
}

} // namespace welmo::TerminalPaletteUsage
