/*
 * Implements the cipher state's seal and open operations with an OpenSSL ChaCha20-Poly1305 context
 * kept per thread. The copying forms copy into a fresh buffer and call the in-place forms, and
 * encryptInPlace is encryptGathered with a single part. Each message uses the counter n as its
 * nonce and raises it by one only after success, so both ends must handle messages in the same
 * order. Without a key, the bytes come back unchanged.
 */
#include "RemoteCore/NoiseCipherState.hpp"

#include "RemoteCore/NoiseFailure.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace welmo {

namespace {

// Four zero bytes, then the counter with its least significant byte first. Example: n = 258 gives
// byte 4 = 2 and byte 5 = 1, and every other byte 0.
std::array<uint8_t, 12> nonceOf(uint64_t n) {
    std::array<uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = uint8_t(n >> (8 * i));
    }
    return nonce;
}

// One ChaCha20-Poly1305 message through OpenSSL, whose vector code is several times faster than
// libsodium's here; the bytes are the same (RFC 8439). Input and output may be the same bytes.
// Each thread keeps one cipher context and gives it the message's key and nonce: making a context
// for each piece cost a tenth of sealing the piece.
struct Aead {
    EVP_CIPHER_CTX* ctx = nullptr;
    int written = 0;

    // Reuses this thread's context. The null cipher argument changes only the key, the nonce and
    // the direction; a missing context or a failed init throws.
    Aead(bool seal, const welmo::Key32& key, const std::array<uint8_t, 12>& nonce) : ctx(context()) {
        if (!ctx || EVP_CipherInit_ex2(ctx, nullptr, key.data(), nonce.data(), seal ? 1 : 0, nullptr) != 1) {
            throw NoiseError(std::string("ChaCha20-Poly1305 is not available"));
        }
    }
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;

    // This thread's context with the algorithm set, or null when the library lacks it.
    static EVP_CIPHER_CTX* context() {
        struct Owned {
            EVP_CIPHER_CTX* ctx = nullptr;
            Owned() {
                // Fetched once: looking the algorithm up costs more than sealing a small message.
                static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
                ctx = EVP_CIPHER_CTX_new();
                // A context whose algorithm cannot be set is freed and left null, so every later
                // Aead on this thread throws.
                if (ctx && (!cipher || EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, 1, nullptr) != 1)) {
                    EVP_CIPHER_CTX_free(ctx);
                    ctx = nullptr;
                }
            }
            ~Owned() { EVP_CIPHER_CTX_free(ctx); }
            Owned(const Owned&) = delete;
            Owned& operator=(const Owned&) = delete;
        };
        // One context per thread, freed when the thread ends, so threads never share one.
        thread_local Owned owned;
        return owned.ctx;
    }

    // Associated data when `out` is null.
    bool update(welmo::ByteView in, uint8_t* out) {
        for (size_t at = 0; at < in.size();) {
            // EVP_CipherUpdate takes an int length, so input goes in pieces of at most INT_MAX / 2
            // bytes. Example: 3e9 bytes take three calls.
            int chunk = int(std::min(in.size() - at, size_t(INT_MAX / 2)));
            if (EVP_CipherUpdate(ctx, out ? out + at : nullptr, &written, in.data() + at, chunk) != 1) {
                return false;
            }
            at += size_t(chunk);
        }
        return true;
    }
};

} // namespace

welmo::Bytes NoiseCipherState::encryptWithAd(welmo::ByteView ad, welmo::ByteView plaintext) {
    welmo::Bytes out;
    // Reserving the tag's room first keeps the later resize from reallocating.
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
    // The plaintext must fit in the buffer; the tag room is checked later in encryptGathered.
    if (buffer.size() < plainSize) {
        throw NoiseError(std::string("ChaCha20-Poly1305 buffer too small"));
    }
    welmo::ByteView plain = buffer.first(plainSize);
    return encryptGathered(ad, std::span(&plain, 1), buffer);
}

size_t NoiseCipherState::encryptGathered(welmo::ByteView ad, std::span<const welmo::ByteView> parts,
                                         std::span<uint8_t> out) {
    size_t plainSize = 0;
    for (const auto& part : parts) {
        plainSize += part.size();
    }
    // With no key, the parts are laid out in order into out. A part already at its place, as in
    // encryptInPlace, is not copied, and memmove allows overlap.
    if (!key) {
        if (out.size() < plainSize) {
            throw NoiseError(std::string("ChaCha20-Poly1305 buffer too small"));
        }
        size_t at = 0;
        for (const auto& part : parts) {
            if (!part.empty() && part.data() != out.data() + at) {
                std::memmove(out.data() + at, part.data(), part.size());
            }
            at += part.size();
        }
        return plainSize;
    }
    // The last counter value is never used, and this throws before any byte of out is written.
    if (n == maxNonce) {
        throw NoiseError(NoiseFailure::wrongState);
    }
    if (out.size() < plainSize + tagSize) {
        throw NoiseError(std::string("ChaCha20-Poly1305 buffer too small"));
    }
    auto nonce = nonceOf(n);
    Aead aead(true, *key, nonce);
    // Associated data goes in first, then each part is sealed to its own offset. The && skips
    // further updates once one fails.
    bool sealed = aead.update(ad, nullptr);
    size_t at = 0;
    for (const auto& part : parts) {
        sealed = sealed && aead.update(part, out.data() + at);
        at += part.size();
    }
    // The tag is written right after the plainSize bytes of ciphertext.
    if (!sealed || EVP_EncryptFinal_ex(aead.ctx, out.data() + plainSize, &aead.written) != 1 ||
        EVP_CIPHER_CTX_ctrl(aead.ctx, EVP_CTRL_AEAD_GET_TAG, int(tagSize), out.data() + plainSize) != 1) {
        throw NoiseError(std::string("ChaCha20-Poly1305 sealing failed"));
    }
    // The counter moves only after a fully sealed message.
    ++n;
    return plainSize + tagSize;
}

size_t NoiseCipherState::decryptInPlace(welmo::ByteView ad, std::span<uint8_t> buffer) {
    if (!key) {
        // No key: the buffer is already the plaintext.
        return buffer.size();
    }
    // A short input or an exhausted counter throws before the buffer is touched.
    if (buffer.size() < tagSize || n == maxNonce) {
        throw NoiseError(NoiseFailure::decrypt);
    }
    auto nonce = nonceOf(n);
    size_t plainSize = buffer.size() - tagSize;
    Aead aead(false, *key, nonce);
    // The tag must be set before Final, which checks it. The plaintext overwrites the ciphertext
    // from the front.
    bool opened =
        aead.update(ad, nullptr) && aead.update(buffer.first(plainSize), buffer.data()) &&
        EVP_CIPHER_CTX_ctrl(aead.ctx, EVP_CTRL_AEAD_SET_TAG, int(tagSize), buffer.data() + plainSize) == 1 &&
        EVP_DecryptFinal_ex(aead.ctx, buffer.data() + plainSize, &aead.written) == 1;
    if (!opened) {
        // The library deciphers before it checks the tag: nothing unchecked stays readable.
        OPENSSL_cleanse(buffer.data(), buffer.size());
        throw NoiseError(NoiseFailure::decrypt);
    }
    // The counter moves only after the tag has verified.
    ++n;
    return plainSize;
}

} // namespace welmo
