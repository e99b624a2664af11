#pragma once
// A named set of terminal colours: the 16-colour palette, the default text and background, the
// cursor and the selection, as colour texts (six upper-case hex digits, no "#"). Library schemes
// also carry their licence and source; built-in and imported ones carry neither.

#include "core/common/Record.hpp"
#include "term/engine/Color.hpp"
#include "term/text/TerminalText.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

struct TerminalScheme {
    std::string name; // its identity: profiles, panes and menus refer to it by name
    std::vector<std::string> ansi;
    std::string foreground;
    std::string background;
    std::string cursor;
    std::string selection;
    std::optional<std::string> license; // an SPDX identifier, for library schemes
    std::optional<std::string> source;  // an address, for library schemes

    bool operator==(const TerminalScheme&) const = default;

    // "Welmo Dark", "Welmo Light", "Solarized Dark", "Solarized Light", "Dracula", in this order;
    // the first stands in for any name that matches no scheme.
    static const std::vector<TerminalScheme>& builtIn();
    // Every scheme of the built-in library, in its order, with licence and source (built once).
    static const std::vector<TerminalScheme>& library();
    // A scheme read from a file: the cursor falls back to the foreground, the selection to
    // 3A5A8C; no licence, no source.
    static TerminalScheme fromColors(const TerminalText::Colors& colors, std::string name);
    // The colours as the scheme-file writers take them.
    TerminalText::Colors colors() const;
};
WELMO_RECORD(TerminalScheme);

// The sRGB colour of a colour text; text that does not read as a hex number gives black.
term::Rgb hexColor(std::string_view text);

} // namespace welmo
