#pragma once
// What a phone sends with "welmo.push.register": its push token, the key its notifications are
// sealed under, and which notifications it wants.

#include "core/common/Record.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace welmo {

namespace RemoteOp {
inline constexpr std::string_view pushRegister = "welmo.push.register";
inline constexpr std::string_view pushTest = "welmo.push.test";
} // namespace RemoteOp

struct RemotePushRegistration {
    std::string token;       // empty: forget this phone's registration
    std::string key;         // 32-byte push key, standard base64
    std::string environment; // handed to the relay unchanged
    std::string language;    // Russian texts when it begins with "ru"
    bool load = false;
    bool disk = false;
    bool commands = false;
    int64_t commandMinutes = 0;

    bool operator==(const RemotePushRegistration&) const = default;
};

// All eight keys are written and all eight are required, strictly typed.
WELMO_RECORD(RemotePushRegistration);

} // namespace welmo
