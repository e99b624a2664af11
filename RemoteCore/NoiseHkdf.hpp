#pragma once
// HMAC-SHA256 and the two-output HKDF of the Noise framework (RFC 5869 extract and expand with an
// empty info), built on libsodium's incremental HMAC so no key ever lands in a temporary buffer.

#include "RemoteCore/Secret.hpp"

#include <initializer_list>
#include <utility>

namespace welmo::noise {

// HMAC-SHA256 over the concatenation of the parts.
Key32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts);

// (out1, out2) = HKDF(chaining key, input key material).
std::pair<Key32, Key32> hkdf(const Key32& chainingKey, ByteView inputKeyMaterial);

} // namespace welmo::noise
