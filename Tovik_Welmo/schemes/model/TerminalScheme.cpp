/*
 * Supplies the schemes the settings draw from and converts between a scheme and a colour set.
 * There are five fixed built-in schemes, built over three shared sixteen-entry palettes, and a
 * copy of the scheme library's entries made on first use. fromColors and colors() convert between
 * a scheme and the colour set that scheme files are read into and written from.
 */
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"

#include "core/common/Fields.hpp"
#include "term/text/ColorText.hpp"
#include "term/text/SchemeLibrary.hpp"

namespace welmo {

// Lists all eight fields, in the order the struct declares them. A new field must be added here
// too, or this list stops matching the struct.
WELMO_FIELDS(TerminalScheme, WELMO_FIELD(name), WELMO_FIELD(ansi), WELMO_FIELD(foreground),
             WELMO_FIELD(background), WELMO_FIELD(cursor), WELMO_FIELD(selection), WELMO_FIELD(license),
             WELMO_FIELD(source))

namespace {

// Sixteen colour texts each, indexed 0 to 15 as the ansi field expects. The dark and light
// variants of a family share one palette and differ only in their four single colours.
const std::vector<std::string> kWelmoPalette = {
    "000000", "C23621", "25BC24", "ADAD27", "492EE1", "D338D3", "33BBC8", "CBCCCD",
    "818383", "FC391F", "31E722", "EAEC23", "5833FF", "F935F8", "14F0F0", "E9EBEB",
};
const std::vector<std::string> kSolarizedPalette = {
    "073642", "DC322F", "859900", "B58900", "268BD2", "D33682", "2AA198", "EEE8D5",
    "002B36", "CB4B16", "586E75", "657B83", "839496", "6C71C4", "93A1A1", "FDF6E3",
};
const std::vector<std::string> kDraculaPalette = {
    "21222C", "FF5555", "50FA7B", "F1FA8C", "BD93F9", "FF79C6", "8BE9FD", "F8F8F2",
    "6272A4", "FF6E6E", "69FF94", "FFFFA5", "D6ACFF", "FF92DF", "A4FFFF", "FFFFFF",
};

} // namespace

// The brace lists fill the fields in declaration order: name, palette, foreground, background,
// cursor and selection, then an empty licence and source.
const std::vector<TerminalScheme>& TerminalScheme::builtIn() {
    // A function-local static: built once, safely even when two threads ask first.
    static const std::vector<TerminalScheme> schemes = {
        {"Welmo Dark", kWelmoPalette, "E6E6E6", "1E1E1E", "E6E6E6", "3A5A8C", {}, {}},
        {"Welmo Light", kWelmoPalette, "1D1D1F", "FFFFFF", "1D1D1F", "B4D5FE", {}, {}},
        {"Solarized Dark", kSolarizedPalette, "839496", "002B36", "93A1A1", "073642", {}, {}},
        {"Solarized Light", kSolarizedPalette, "657B83", "FDF6E3", "586E75", "EEE8D5", {}, {}},
        {"Dracula", kDraculaPalette, "F8F8F2", "282A36", "F8F8F2", "44475A", {}, {}},
    };
    return schemes;
}

const std::vector<TerminalScheme>& TerminalScheme::library() {
    // Copied from SchemeLibrary::entries() once, on the first call, so later changes to that list
    // are never seen here; the entries keep their order.
    static const std::vector<TerminalScheme> schemes = [] {
        std::vector<TerminalScheme> out;
        for (const auto& e : SchemeLibrary::entries()) {
            out.push_back(
                {e.name, e.ansi, e.foreground, e.background, e.cursor, e.selection, e.license, e.source});
        }
        return out;
    }();
    return schemes;
}

// The palette and the colour texts are copied over as they are, and the name is moved in.
TerminalScheme TerminalScheme::fromColors(const TerminalText::Colors& colors, std::string name) {
    return {std::move(name),
            colors.ansi,
            colors.foreground,
            colors.background,
            colors.cursor.value_or(colors.foreground),
            colors.selection.value_or("3A5A8C"),
            std::nullopt,
            std::nullopt};
}

// The palette and the four single colours go back out unchanged. So colors() on fromColors(c)
// gives the same colours as c whenever c had both a cursor and a selection.
TerminalText::Colors TerminalScheme::colors() const {
    return {ansi, foreground, background, cursor, selection};
}

// Delegates the parsing to TerminalText::colorOf.
term::Rgb hexColor(std::string_view text) {
    return TerminalText::colorOf(text);
}

} // namespace welmo
