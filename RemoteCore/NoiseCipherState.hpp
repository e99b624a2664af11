#pragma once
// Noise's CipherState with ChaCha20-Poly1305 (IETF, 12-byte nonce of four zero bytes and the
// little-endian counter). Without a key it passes bytes through unchanged.

#include "RemoteCore/Secret.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

struct NoiseCipherState {
    static constexpr size_t tagSize = 16;
    static constexpr uint64_t maxNonce = UINT64_MAX;

    std::optional<welmo::Key32> key;
    uint64_t n = 0;

    void installKey(const welmo::Key32& k) {
        key = k;
        n = 0;
    }

    // Ciphertext followed by the 16-byte tag. Throws NoiseError: wrongState once the counter is
    // exhausted; the library's text when sealing fails. The counter moves only on success.
    welmo::Bytes encryptWithAd(welmo::ByteView ad, welmo::ByteView plaintext);
    // Throws NoiseError decrypt for a short input, a failed tag or an exhausted counter; a failed
    // message leaves the counter where it was.
    welmo::Bytes decryptWithAd(welmo::ByteView ad, welmo::ByteView ciphertext);

    // The same two without a copy. `buffer` holds the plaintext followed by room for the tag and
    // becomes the ciphertext and tag; the result is how much of it is used.
    size_t encryptInPlace(welmo::ByteView ad, std::span<uint8_t> buffer, size_t plainSize);
    // The plaintext taken from several places in order, sealed into `out` (room for all of it and
    // the tag) without copying it there first. The result is how much of `out` is used.
    size_t encryptGathered(welmo::ByteView ad, std::span<const welmo::ByteView> parts,
                           std::span<uint8_t> out);
    // `buffer` holds ciphertext and tag; the plaintext replaces it from the front. The result is the
    // plaintext's length. A failed message may leave the buffer overwritten.
    size_t decryptInPlace(welmo::ByteView ad, std::span<uint8_t> buffer);
};

} // namespace welmo
