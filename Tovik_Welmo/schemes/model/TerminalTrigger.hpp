#pragma once
// A rule that reacts to a line of a pane's output: a pattern, and what a match does. Kept inside a
// profile; stored as JSON with all five keys required.

#include "core/common/Record.hpp"

#include <string>

namespace welmo {

namespace TriggerAction {
inline constexpr const char* notify = "notify"; // a notification with the parameter, or the line
inline constexpr const char* bell = "bell";
inline constexpr const char* attention = "attention"; // ask for the owner's attention once
inline constexpr const char* send = "send";           // types the parameter and a carriage return
} // namespace TriggerAction

struct TerminalTrigger {
    std::string id; // UUID text
    std::string pattern;
    std::string action;
    std::string parameter;
    bool enabled = true;

    bool operator==(const TerminalTrigger&) const = default;

    // What the profile editor adds: a new id, "error|failed", "notify", no parameter, enabled.
    static TerminalTrigger added();
};
WELMO_RECORD(TerminalTrigger);

} // namespace welmo
