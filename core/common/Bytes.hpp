#pragma once
// Byte strings: owned bytes and read-only views of them.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace welmo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace welmo
