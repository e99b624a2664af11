/*
 * Seals a PushMessage as JSON under a 32-byte key with ChaCha20-Poly1305 and a fresh random nonce,
 * and opens such a box back into a message; newKey makes the key. A box is base64 of nonce,
 * ciphertext and tag, so open splits it at fixed offsets.
 */
#include "RemoteCore/PushBox.hpp"

#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"

#include <sodium.h>

namespace welmo::PushBox {

namespace {

constexpr size_t kNonce = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kNonce + kTag == overhead);

} // namespace

std::optional<std::string> seal(const PushMessage& message, welmo::ByteView key) {
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES) {
        return std::nullopt;
    }
    auto json = welmo::json::encode(message);
    if (!json) {
        return std::nullopt;
    }
    welmo::sodiumReady();
    // Example: a 50-byte JSON gives a 78-byte box, made of a 12-byte nonce, 50 bytes of ciphertext
    // and a 16-byte tag.
    welmo::Bytes box(kNonce + json->size() + kTag);
    randombytes_buf(box.data(), kNonce);
    unsigned long long written = 0;
    // The nonce at the front of the box is passed as the public nonce, so it travels with the box.
    if (crypto_aead_chacha20poly1305_ietf_encrypt(
            box.data() + kNonce, &written, reinterpret_cast<const uint8_t*>(json->data()), json->size(),
            nullptr, 0, nullptr, box.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return welmo::base64Encoded(box);
}

std::optional<PushMessage> open(std::string_view text, welmo::ByteView key) {
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES) {
        return std::nullopt;
    }
    auto box = welmo::base64Decoded(text);
    // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 bytes opens to an empty JSON
    // text, which is left for decode to judge.
    if (!box || box->size() < overhead) {
        return std::nullopt;
    }
    std::string json(box->size() - overhead, '\0');
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(json.data()), &written, nullptr,
                                                  box->data() + kNonce, box->size() - kNonce, nullptr, 0,
                                                  box->data(), key.data()) != 0) {
        return std::nullopt;
    }
    return welmo::json::decode<PushMessage>(json);
}

welmo::Key32 newKey() {
    welmo::sodiumReady();
    welmo::Key32 key;
    crypto_aead_chacha20poly1305_ietf_keygen(key.data());
    return key;
}

} // namespace welmo::PushBox
