#pragma once
// X25519 key agreement (RFC 7748) on libsodium. Public keys travel as their raw 32 bytes; a shared
// secret is the raw, unhashed X25519 output.

#include "RemoteCore/Secret.hpp"

#include <array>
#include <optional>

namespace welmo {

using X25519PublicKey = std::array<uint8_t, 32>;

class X25519PrivateKey {
  public:
    static X25519PrivateKey generate();
    // Nothing unless exactly 32 bytes.
    static std::optional<X25519PrivateKey> fromRaw(welmo::ByteView raw);
    static std::optional<X25519PublicKey> publicKeyFromRaw(welmo::ByteView raw);

    const X25519PublicKey& publicKey() const { return public_; }
    const welmo::Key32& raw() const { return raw_; }

    // Throws NoiseError with libsodium's refusal when the result is all zeros (a low-order point).
    welmo::Key32 sharedSecret(const X25519PublicKey& peer) const;

  private:
    explicit X25519PrivateKey(const welmo::Key32& raw);

    welmo::Key32 raw_;
    X25519PublicKey public_{};
};

} // namespace welmo
