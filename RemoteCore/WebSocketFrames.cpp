/*
 * Three helpers that share no state: a masking XOR that can resume partway through a payload, a
 * check on which close codes a peer may send, and the SHA-1 and base64 answer to an upgrade key.
 */
#include "RemoteCore/WebSocketFrames.hpp"

#include "core/common/Base64.hpp"

#include <cstring>
#include <openssl/evp.h>
#include <string_view>

namespace welmo::websocketframes {

void applyMask(uint8_t* data, size_t size, const std::array<uint8_t, 4>& key, size_t offset) {
    // Sixteen bytes a step: the XOR costs next to nothing beside the copies around it.
    using Lane = uint8_t __attribute__((vector_size(16)));
    // Rotating the key by `offset` lets a payload be unmasked in pieces. With offset 6, k is
    // key[2], key[3], key[0], key[1], so k[0] lines up with payload byte 6.
    std::array<uint8_t, 4> k;
    for (size_t i = 0; i < 4; ++i) {
        k[i] = key[(i + offset) & 3];
    }
    // Sixteen bytes hold exactly four keys, so the pattern stays aligned with k at every multiple
    // of 16.
    Lane pattern;
    for (int i = 0; i < 16; ++i) {
        pattern[i] = k[size_t(i) & 3];
    }
    size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        Lane a, b, c, d;
        std::memcpy(&a, data + i, 16);
        std::memcpy(&b, data + i + 16, 16);
        std::memcpy(&c, data + i + 32, 16);
        std::memcpy(&d, data + i + 48, 16);
        a ^= pattern, b ^= pattern, c ^= pattern, d ^= pattern;
        std::memcpy(data + i, &a, 16);
        std::memcpy(data + i + 16, &b, 16);
        std::memcpy(data + i + 32, &c, 16);
        std::memcpy(data + i + 48, &d, 16);
    }
    for (; i + 16 <= size; i += 16) {
        Lane a;
        std::memcpy(&a, data + i, 16);
        a ^= pattern;
        std::memcpy(data + i, &a, 16);
    }
    // Here i is a multiple of 16, so k[i & 3] continues the pattern. For size 70, bytes 64 to 69
    // take k[0], k[1], k[2], k[3], k[0], k[1].
    for (; i < size; ++i) {
        data[i] ^= k[i & 3];
    }
}

bool sendableCloseCode(unsigned code) {
    if (code >= 3000 && code <= 4999) {
        return true;
    }
    // Besides 1004, 1005 and 1006, every code under 1000, from 1015 to 2999, and above 4999 is
    // refused.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

std::string acceptFor(const std::string& key) {
    static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string text = key + std::string(guid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest gives an empty string rather than an exception.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    return base64Encoded(ByteView(digest, size));
}

} // namespace welmo::websocketframes
