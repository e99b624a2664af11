#pragma once
// What a device must know to pair with this Mac, and its link
// "tovikwelmo://pair?v=1&id=…&name=…&key=…&code=…" (the key in base64url, 43 characters).

#include "core/common/Bytes.hpp"
#include "core/common/Record.hpp"
#include "core/common/Url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo {

struct PairingInfo {
    std::string macID;
    std::string macName;
    welmo::Bytes key; // the Mac's static X25519 public key, 32 raw bytes
    std::string code; // the one-time pairing code

    welmo::Url link() const;
    std::string linkText() const { return link().text(); }

    // Nothing unless the scheme is exactly "tovikwelmo", the host exactly "pair", and "id", "name",
    // "key" (base64url of exactly 32 bytes) and "code" are present; "v" and other items are not read.
    static std::optional<PairingInfo> parse(const welmo::Url& url);
    static std::optional<PairingInfo> parse(std::string_view linkText);

    bool operator==(const PairingInfo&) const = default;
};

// {"code", "key" (standard base64), "macID", "macName"}, all required.
WELMO_RECORD(PairingInfo);

} // namespace welmo
