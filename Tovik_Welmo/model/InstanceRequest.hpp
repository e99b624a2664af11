#pragma once
// What a later start of the application asks of the one already running: the switches it was given
// that show something, run there at once, or, with none, the panel brought up.

#include "Tovik_Welmo/model/StartSwitches.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// No switches: the panel.
std::string instanceRequest(const std::vector<StartSwitches::Deferred>& deferred);
// The switches, each with no delay; nothing when the text is not such a request.
std::optional<std::vector<StartSwitches::Deferred>> parseInstanceRequest(std::string_view text);

} // namespace welmo
