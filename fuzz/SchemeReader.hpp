#pragma once
// What each colour-scheme reader must hold to on any bytes: the colours it takes are 16 ANSI ones
// and the rest, each six upper-case hex digits, and the file written from them reads back to them.
#include "fuzz/RoundTrip.hpp"
#include "term/text/SchemeFormat.hpp"

#include <string>

namespace fuzz {

inline void checkHex(const std::string& hex) {
    if (welmo::SchemeFormats::normalizedHex(hex) != hex) {
        broken("a colour was taken that is not six upper-case hex digits");
    }
}

template <class Reader>
void checkSchemeReader(welmo::SchemeFormat format, Reader read, const uint8_t* data, size_t size) {
    const auto bytes = text(data, size);
    auto colors = read(welmo::SchemeFormats::decodeUtf8(bytes));
    if (!colors) {
        return;
    }
    if (colors->ansi.size() != 16) {
        broken("a scheme was taken without its 16 ANSI colours");
    }
    for (const auto& c : colors->ansi) {
        checkHex(c);
    }
    checkHex(colors->foreground);
    checkHex(colors->background);
    const std::string file = welmo::SchemeFormats::exportColors(format, *colors, bytes.substr(0, 40));
    auto again = read(welmo::SchemeFormats::decodeUtf8(file));
    if (!again || again->ansi != colors->ansi || again->foreground != colors->foreground ||
        again->background != colors->background) {
        broken("a scheme written again does not read back to its colours");
    }
    // The whole path the file chooser takes: detection from the content, then its reader.
    (void)welmo::SchemeFormats::importColors(bytes);
}

} // namespace fuzz
