#pragma once
// The JSON hello each side puts into the handshake: the initiator names itself (and brings the
// pairing code while pairing); the gateway answers with this Mac's name and remote-access id.

#include "core/common/Bytes.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace welmo {

struct RemoteHello {
    std::string name;
    int64_t version = 1;
    std::optional<std::string> macID;
    std::optional<std::string> pairingCode;
    std::optional<std::string> error;

    static RemoteHello make(std::string name, std::optional<std::string> macID = std::nullopt,
                            std::optional<std::string> pairingCode = std::nullopt,
                            std::optional<std::string> error = std::nullopt) {
        return {std::move(name), 1, std::move(macID), std::move(pairingCode), std::move(error)};
    }

    // Empty bytes when encoding fails.
    welmo::Bytes encoded() const;
    // Nothing without "name" and "version" or with a wrongly typed value; other keys are ignored.
    static std::optional<RemoteHello> decode(welmo::ByteView bytes);

    bool operator==(const RemoteHello&) const = default;
};

WELMO_RECORD(RemoteHello);

} // namespace welmo
