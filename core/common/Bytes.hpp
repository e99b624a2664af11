#pragma once
// Byte strings: owned bytes and read-only views of them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Each byte as two lower-case hexadecimal digits, most significant first.
inline std::string lowerHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace welmo
