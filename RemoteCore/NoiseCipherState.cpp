#include "RemoteCore/NoiseCipherState.hpp"

#include "RemoteCore/NoiseFailure.hpp"

#include <array>
#include <sodium.h>

namespace welmo {

namespace {

std::array<uint8_t, 12> nonceOf(uint64_t n) {
    std::array<uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = uint8_t(n >> (8 * i));
    }
    return nonce;
}

} // namespace

welmo::Bytes NoiseCipherState::encryptWithAd(welmo::ByteView ad, welmo::ByteView plaintext) {
    welmo::Bytes out;
    out.reserve(plaintext.size() + tagSize);
    out.assign(plaintext.begin(), plaintext.end());
    out.resize(plaintext.size() + tagSize);
    out.resize(encryptInPlace(ad, out, plaintext.size()));
    return out;
}

welmo::Bytes NoiseCipherState::decryptWithAd(welmo::ByteView ad, welmo::ByteView ciphertext) {
    welmo::Bytes out(ciphertext.begin(), ciphertext.end());
    out.resize(decryptInPlace(ad, out));
    return out;
}

size_t NoiseCipherState::encryptInPlace(welmo::ByteView ad, std::span<uint8_t> buffer, size_t plainSize) {
    if (!key) {
        return plainSize;
    }
    if (n == maxNonce) {
        throw NoiseError(NoiseFailure::wrongState);
    }
    if (plainSize > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        throw NoiseError(std::string("ChaCha20-Poly1305 message too long"));
    }
    if (buffer.size() < plainSize + tagSize) {
        throw NoiseError(std::string("ChaCha20-Poly1305 buffer too small"));
    }
    auto nonce = nonceOf(n);
    if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(buffer.data(), buffer.data() + plainSize, nullptr,
                                                           buffer.data(), plainSize, ad.data(), ad.size(),
                                                           nullptr, nonce.data(), key->data()) != 0) {
        throw NoiseError(std::string("ChaCha20-Poly1305 sealing failed"));
    }
    ++n;
    return plainSize + tagSize;
}

size_t NoiseCipherState::decryptInPlace(welmo::ByteView ad, std::span<uint8_t> buffer) {
    if (!key) {
        return buffer.size();
    }
    if (buffer.size() < tagSize || n == maxNonce) {
        throw NoiseError(NoiseFailure::decrypt);
    }
    auto nonce = nonceOf(n);
    size_t plainSize = buffer.size() - tagSize;
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(buffer.data(), nullptr, buffer.data(), plainSize,
                                                           buffer.data() + plainSize, ad.data(), ad.size(),
                                                           nonce.data(), key->data()) != 0) {
        throw NoiseError(NoiseFailure::decrypt);
    }
    ++n;
    return plainSize;
}

} // namespace welmo
