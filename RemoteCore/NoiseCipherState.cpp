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
    if (!key) {
        return welmo::Bytes(plaintext.begin(), plaintext.end());
    }
    if (n == maxNonce) {
        throw NoiseError(NoiseFailure::wrongState);
    }
    if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        throw NoiseError(std::string("ChaCha20-Poly1305 message too long"));
    }
    auto nonce = nonceOf(n);
    welmo::Bytes out(plaintext.size() + tagSize);
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                                  ad.data(), ad.size(), nullptr, nonce.data(),
                                                  key->data()) != 0) {
        throw NoiseError(std::string("ChaCha20-Poly1305 sealing failed"));
    }
    ++n;
    return out;
}

welmo::Bytes NoiseCipherState::decryptWithAd(welmo::ByteView ad, welmo::ByteView ciphertext) {
    if (!key) {
        return welmo::Bytes(ciphertext.begin(), ciphertext.end());
    }
    if (ciphertext.size() < tagSize || n == maxNonce) {
        throw NoiseError(NoiseFailure::decrypt);
    }
    auto nonce = nonceOf(n);
    welmo::Bytes out(ciphertext.size() - tagSize);
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                  ciphertext.size(), ad.data(), ad.size(), nonce.data(),
                                                  key->data()) != 0) {
        throw NoiseError(NoiseFailure::decrypt);
    }
    ++n;
    return out;
}

} // namespace welmo
