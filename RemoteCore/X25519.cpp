/*
 * Holds a 32-byte X25519 private scalar with its public key, derived once in the constructor. Keys
 * come from libsodium's random source or from raw bytes of exactly 32. libsodium is readied before
 * either kind of construction. sharedSecret performs the scalar multiplication and turns
 * libsodium's refusal into a NoiseError instead of returning the result.
 */
#include "RemoteCore/X25519.hpp"

#include "RemoteCore/NoiseFailure.hpp"

#include <algorithm>
#include <sodium.h>

namespace welmo {

// The public key is computed here, so publicKey() only returns the stored array.
X25519PrivateKey::X25519PrivateKey(const welmo::Key32& raw) : raw_(raw) {
    crypto_scalarmult_curve25519_base(public_.data(), raw_.data());
}

X25519PrivateKey X25519PrivateKey::generate() {
    welmo::sodiumReady();
    welmo::Key32 raw;
    randombytes_buf(raw.data(), raw.size());
    return X25519PrivateKey(raw);
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(welmo::ByteView raw) {
    if (raw.size() != 32) {
        return std::nullopt;
    }
    welmo::sodiumReady();
    welmo::Key32 key;
    std::copy(raw.begin(), raw.end(), key.bytes.begin());
    return X25519PrivateKey(key);
}

// Only the length is checked; a low-order point is refused later by sharedSecret.
std::optional<X25519PublicKey> X25519PrivateKey::publicKeyFromRaw(welmo::ByteView raw) {
    if (raw.size() != 32) {
        return std::nullopt;
    }
    X25519PublicKey key{};
    std::copy(raw.begin(), raw.end(), key.begin());
    return key;
}

welmo::Key32 X25519PrivateKey::sharedSecret(const X25519PublicKey& peer) const {
    welmo::Key32 out;
    if (crypto_scalarmult_curve25519(out.data(), raw_.data(), peer.data()) != 0) {
        throw NoiseError(std::string("X25519 key agreement refused a low-order public key"));
    }
    return out;
}

} // namespace welmo
