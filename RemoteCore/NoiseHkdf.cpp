/*
 * Computes HMAC-SHA256 incrementally over a list of parts, and derives two 32-byte keys from a
 * chaining key the way Noise's HKDF does.
 */
#include "RemoteCore/NoiseHkdf.hpp"

#include <sodium.h>

namespace welmo::noise {

Key32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (ByteView part : parts) {
        crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    }
    Key32 out;
    crypto_auth_hmacsha256_final(&state, out.data());
    // The HMAC state holds key-derived material, so it is wiped before returning.
    wipe(&state, sizeof state);
    return out;
}

std::pair<Key32, Key32> hkdf(const Key32& chainingKey, ByteView inputKeyMaterial) {
    static const uint8_t one = 0x01;
    static const uint8_t two = 0x02;
    Key32 temp = hmacSha256(chainingKey.view(), {inputKeyMaterial});
    Key32 out1 = hmacSha256(temp.view(), {ByteView(&one, 1)});
    // The second output chains on the first: out2 = HMAC(temp, out1 || 0x02).
    Key32 out2 = hmacSha256(temp.view(), {out1.view(), ByteView(&two, 1)});
    return {out1, out2};
}

} // namespace welmo::noise
