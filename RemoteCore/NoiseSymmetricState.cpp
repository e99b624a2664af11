/*
 * Keeps Noise's handshake hash h and chaining key ck, and derives cipher keys from them. mixKey
 * passes each key agreement through HKDF into ck and the handshake cipher, and mixHash folds data
 * into h. The encrypt and decrypt steps bind h as associated data and then hash the ciphertext.
 */
#include "RemoteCore/NoiseSymmetricState.hpp"

#include "RemoteCore/NoiseHkdf.hpp"

#include <algorithm>
#include <sodium.h>

namespace welmo {

void NoiseSymmetricState::initializeSymmetric(std::string_view protocolName) {
    h.fill(0);
    // A name of up to 32 bytes is zero-padded into h unhashed; the IK protocol name is exactly 32
    // bytes, so it is used as is.
    if (protocolName.size() <= h.size()) {
        std::copy(protocolName.begin(), protocolName.end(), h.begin());
    } else {
        auto name = welmo::bytesOf(protocolName);
        crypto_hash_sha256(h.data(), name.data(), name.size());
    }
    std::copy(h.begin(), h.end(), ck.bytes.begin());
    cipher = NoiseCipherState{};
}

void NoiseSymmetricState::mixHash(welmo::ByteView data) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, h.data(), h.size());
    crypto_hash_sha256_update(&state, data.data(), data.size());
    crypto_hash_sha256_final(&state, h.data());
}

void NoiseSymmetricState::mixKey(welmo::ByteView inputKeyMaterial) {
    auto [nextCk, k] = welmo::noise::hkdf(ck, inputKeyMaterial);
    ck = nextCk;
    cipher.installKey(k);
}

welmo::Bytes NoiseSymmetricState::encryptAndHash(welmo::ByteView plaintext) {
    welmo::Bytes c = cipher.encryptWithAd(h, plaintext);
    mixHash(c);
    return c;
}

welmo::Bytes NoiseSymmetricState::decryptAndHash(welmo::ByteView ciphertext) {
    welmo::Bytes p = cipher.decryptWithAd(h, ciphertext);
    // The ciphertext is hashed rather than the plaintext, as in encryptAndHash, so both sides
    // reach the same h.
    mixHash(ciphertext);
    return p;
}

std::pair<NoiseCipherState, NoiseCipherState> NoiseSymmetricState::split() const {
    auto [k1, k2] = welmo::noise::hkdf(ck, {});
    NoiseCipherState c1;
    NoiseCipherState c2;
    c1.installKey(k1);
    c2.installKey(k2);
    return {c1, c2};
}

} // namespace welmo
