#pragma once
// A notification sealed under the phone's own 32-byte key, so neither the relay nor the push
// service can read it: standard base64 of nonce (12 random bytes) || ciphertext || tag (16 bytes),
// ChaCha20-Poly1305 without associated data. The box is 28 bytes longer than the message's JSON.
// Every failure gives nothing, without detail, and nothing is logged.

#include "RemoteCore/PushMessage.hpp"
#include "RemoteCore/Secret.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo::PushBox {

inline constexpr size_t overhead = 28;

std::optional<std::string> seal(const PushMessage& message, welmo::ByteView key);
std::optional<PushMessage> open(std::string_view text, welmo::ByteView key);
// 256 random bits: the phone's side of the box.
welmo::Key32 newKey();

} // namespace welmo::PushBox
