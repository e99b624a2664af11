#pragma once
// The content of one notification, already in the phone's language.

#include "core/common/Record.hpp"

#include <optional>
#include <string>

namespace welmo {

struct PushMessage {
    std::string kind; // "load", "disk", "command" or "test"
    std::string title;
    std::string body;
    std::optional<std::string> session; // the terminal session of a "command" notification

    bool operator==(const PushMessage&) const = default;
};

// "session" is left out when absent and read as absent when missing or null.
WELMO_RECORD(PushMessage);

} // namespace welmo
