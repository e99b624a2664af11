#pragma once
// What a later start of the application asks of the one already running: the switches it was given
// that show something, run there at once, or, with none, the panel brought up.

#include "Tovik_Welmo/shell/model/StartSwitches.hpp"
#include "platform/Instance.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// The most switches a request carries: each kind once, as a start takes each switch once.
inline constexpr size_t kInstanceSwitchLimit = 4;

// No switches: the panel.
std::string instanceRequest(const std::vector<StartSwitches::Deferred>& deferred);
// The switches, each with no delay; nothing when the text is not such a request, is longer than
// the running instance reads, or names more switches than a start takes.
std::optional<std::vector<StartSwitches::Deferred>> parseInstanceRequest(std::string_view text);

} // namespace welmo
