/*
 * Makes a random version 4 UUID string from 16 bytes from getrandom, or from std::random_device
 * when getrandom does not fill all 16. The version and variant bits are set, and the bytes are
 * written as upper-case hex in 8-4-4-4-12 groups.
 */
#include "core/common/Uuid.hpp"

#include <cstdint>
#include <random>
#include <sys/random.h>

namespace welmo {

std::string uuidString() {
    uint8_t b[16];
    if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        std::random_device rd;
        for (auto& x : b) {
            x = uint8_t(rd());
        }
    }
    // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to 10 (the
    // variant).
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            s += '-';
        }
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

} // namespace welmo
