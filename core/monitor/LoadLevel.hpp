#pragma once
// The four load levels, ordered by rank; JSON holds the raw text and refuses any other.

#include "core/common/Record.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo {

// Declared in rank order, so the built-in comparisons compare ranks.
enum class LoadLevel { ok, busy, overloaded, critical };

int rank(LoadLevel level);
const char* rawValue(LoadLevel level);
// Nothing for a text that is not one of the four raw values (case-sensitive).
std::optional<LoadLevel> loadLevelFromRaw(std::string_view raw);

WELMO_RECORD(LoadLevel);

} // namespace welmo
