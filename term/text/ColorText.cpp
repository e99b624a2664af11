/*
 * Parses a hex colour text into a 32-bit number, splits that number into red, green and blue
 * bytes, and writes colours back as six upper-case hex digits.
 */
#include "term/text/ColorText.hpp"

#include <cstdio>

namespace welmo::TerminalText {

uint32_t colorNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 0;
    }
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return 0;
        }
        // "0FF" goes 0, 15, 255; the check after each digit keeps the 64-bit sum from ever
        // overflowing.
        value = value * 16 + uint64_t(digit);
        // Leading zeros may make the text long; only the value is bounded.
        if (value > 0xFFFFFFFFull) {
            return 0;
        }
    }
    return uint32_t(value);
}

term::Rgb colorOf(std::string_view text) {
    uint32_t n = colorNumber(text);
    // "FF8800" gives 255, 136, 0; "1FF8800" gives the same, since the casts drop bits above 23.
    return {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

std::string colorText(term::Rgb color) {
    // Six digits and the terminating null fit in the 8 bytes.
    char out[8];
    std::snprintf(out, sizeof out, "%02X%02X%02X", color.red, color.green, color.blue);
    return out;
}

} // namespace welmo::TerminalText
