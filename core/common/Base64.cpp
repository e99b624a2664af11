/*
 * Encodes three bytes at a time into four alphabet characters, padding a final one or two bytes
 * with '='. Decodes by shifting six bits per character into an accumulator that gives three bytes
 * for every four characters. A table built at compile time maps each byte to its digit, or to -1.
 * The URL-safe forms wrap the standard ones: encoding swaps two characters and strips the padding,
 * and decoding swaps them back and pads to a multiple of four.
 */
#include "core/common/Base64.hpp"

#include <array>

namespace welmo {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, '=' included, stays -1, which the decoder refuses.
constexpr std::array<int8_t, 256> decodeTable() {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        t[uint8_t(kAlphabet[i])] = int8_t(i);
    }
    return t;
}

constexpr auto kDecode = decodeTable();

} // namespace

std::string base64Encoded(ByteView bytes) {
    std::string out;
    // Four characters for each started group of three bytes, e.g. 4 bytes → 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    // Only the trailing '=' are left out of the loop; an '=' anywhere else, such as a third one at
    // the end, reads as -1 and refuses the text.
    size_t digits = text.size() - padding;
    for (size_t i = 0; i < digits; ++i) {
        int8_t d = kDecode[uint8_t(text[i])];
        if (d < 0) {
            return std::nullopt;
        }
        acc = acc << 6 | uint32_t(d);
        if (i % 4 == 3) {
            out.push_back(uint8_t(acc >> 16));
            out.push_back(uint8_t(acc >> 8));
            out.push_back(uint8_t(acc));
            acc = 0;
        }
    }
    // Two digits hold 12 bits: the byte in the top 8 and zeros in the low 4. E.g. "QQ==": acc =
    // 16·64+16 = 1040, 1040 & 0xF = 0, 1040 >> 4 = 65.
    if (padding == 2) {
        if ((acc & 0xF) != 0) {
            return std::nullopt;
        }
        out.push_back(uint8_t(acc >> 4));
    } else if (padding == 1) {
        if ((acc & 0x3) != 0) {
            return std::nullopt;
        }
        out.push_back(uint8_t(acc >> 10));
        out.push_back(uint8_t(acc >> 2));
    }
    return out;
}

std::string base64URLEncoded(ByteView bytes) {
    std::string text = base64Encoded(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}

std::optional<Bytes> base64URLDecoded(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // E.g. 6 characters get two '='; a length of 5 gets three, whose first the decoder refuses.
    while (standard.size() % 4 != 0) {
        standard += '=';
    }
    return base64Decoded(standard);
}

} // namespace welmo
