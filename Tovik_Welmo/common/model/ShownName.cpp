/*
 * Repairs the name's UTF-8, decodes it one character at a time and writes the replacement sequence
 * for each hidden character, keeping every other character's bytes as they are; the result is then
 * cut to kShownNameCharacters.
 */
#include "Tovik_Welmo/common/model/ShownName.hpp"

#include "core/monitor/CommandLineText.hpp"

namespace welmo {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string shownName(std::string_view name) {
    // After the repair every sequence is valid, so its lead byte gives its length.
    std::string valid = repairUTF8(name);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        auto lead = (unsigned char)valid[i];
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The lead byte keeps its low bits, 0x7F >> length of them (0x1F, 0x0F or 0x07); for C3 A9
        // that gives 0x03, and (0x03 << 6) | 0x29 is 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            c = (c << 6) | ((unsigned char)valid[i + k] & 0x3F);
        }
        if (hidden(c)) {
            out += kReplacement;
        } else {
            out.append(valid, i, length);
        }
        i += length;
    }
    return cutToCharacters(out, kShownNameCharacters);
}

} // namespace welmo
