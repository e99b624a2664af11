/*
 * Test helpers that convert between hex text and bytes. fromHex parses digit pairs in either
 * letter case, and toHex uses the library's lowercase encoder.
 */
#pragma once

#include "core/common/Bytes.hpp"

#include <string>
#include <string_view>

namespace remotetest {

inline welmo::Bytes fromHex(std::string_view hex) {
    // Setting bit 0x20 folds upper-case letters to lower case. For example, 'B' (0x42) becomes 'b'
    // (0x62), and 0x62 - 'a' + 10 gives 11.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    welmo::Bytes out;
    // The loop reads only whole pairs, so a trailing odd character is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string toHex(welmo::ByteView bytes) {
    return welmo::lowerHex(bytes);
}

} // namespace remotetest
