/*
 * Encodes bytes as standard padded base64 and decodes it strictly. Decoding rejects a length that
 * is not a multiple of four, any character outside the alphabet, and any '=' that is not among the
 * last two characters of the final group. Empty input gives empty output both ways.
 */
#include "term/engine/Base64.hpp"

#include <cstdint>

namespace welmo::term {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full group of three bytes becomes four characters, six bits each; for example, "Man"
    // packs to 0x4D616E, which splits into 19, 22, 5 and 46 and encodes as "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    if (rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // '=' counts as padding only in the third or fourth place of the last group. Shifting
            // in zero bits keeps the data bytes where the extraction below expects them. A letter
            // after an '=' fails the pad check.
            if (c == '=' && last && j >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            int d = value(c);
            if (d < 0 || pad > 0) {
                return std::nullopt;
            }
            v = v << 6 | uint32_t(d);
        }
        // Two pads leave one byte of data, one pad leaves two, and none leaves three.
        out += char(v >> 16);
        if (pad < 2) {
            out += char((v >> 8) & 0xFF);
        }
        if (pad < 1) {
            out += char(v & 0xFF);
        }
    }
    return out;
}

} // namespace welmo::term
