#pragma once
// Noise's SymmetricState with SHA-256: the chaining key, the handshake hash and the handshake's
// cipher state.

#include "RemoteCore/NoiseCipherState.hpp"
#include "RemoteCore/Secret.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace welmo {

using NoiseHash = std::array<uint8_t, 32>;

struct NoiseSymmetricState {
    welmo::Key32 ck;
    NoiseHash h{};
    NoiseCipherState cipher;

    void initializeSymmetric(std::string_view protocolName);
    void mixHash(welmo::ByteView data);
    // The input key material is always a raw X25519 result.
    void mixKey(welmo::ByteView inputKeyMaterial);
    welmo::Bytes encryptAndHash(welmo::ByteView plaintext);
    // Hashes the ciphertext only when it opened.
    welmo::Bytes decryptAndHash(welmo::ByteView ciphertext);
    // (k1: initiator to responder, k2: responder to initiator).
    std::pair<NoiseCipherState, NoiseCipherState> split() const;
};

} // namespace welmo
