/*
 * Converts colour schemes between Colors and four formats: an iTerm property list, Ghostty, kitty
 * and a Warp YAML text. On import, detect chooses the format: first a property-list dictionary,
 * then regex tests on a decoded, white-space-collapsed UTF-16 copy. The matching parser then reads
 * the decoded text line by line into Tables, and finish builds Colors only when palette entries 0
 * to 15, foreground and background are all present. Colours travel as six upper-case hex digits
 * from normalizedHex. The exporters fill in a missing cursor or selection and write lower-case hex
 * in the text formats.
 */
#include "term/text/SchemeFormat.hpp"

#include "core/common/PropertyList.hpp"
#include "term/text/ColorText.hpp"
#include "term/text/SchemeLibrary.hpp"
#include "term/text/TextLines.hpp"

#include <charconv>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

namespace welmo::SchemeFormats {

using TerminalText::Colors;

namespace {

// palette maps index 0-15 to a colour, and keys holds the other named colours; a later line with
// the same key replaces an earlier one.
struct Tables {
    std::map<int, std::string> palette;
    std::map<std::string, std::string> keys;
};

// A decimal integer with an optional sign; nothing for anything else or a value out of int range.
std::optional<int> decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Digits only, so "", "+", " 3" and "1.5" all give nothing.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    // from_chars reports an out-of-range error for a value like "99999999999".
    auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<int> paletteIndex(std::string_view s) {
    auto i = decimal(s);
    // "+3" and "03" give 3; "16" and "-1" give nothing.
    if (!i || *i < 0 || *i > 15) {
        return std::nullopt;
    }
    return i;
}

std::optional<Colors> finish(const Tables& t, const char* fg, const char* bg, const char* cursor,
                             const char* selection) {
    // An index outside 0-15 never gets into the table, so the loop below needs exactly those
    // sixteen, with no gap.
    if (t.palette.empty()) {
        return std::nullopt;
    }
    Colors c;
    for (int i = 0; i < 16; ++i) {
        auto it = t.palette.find(i);
        if (it == t.palette.end()) {
            return std::nullopt;
        }
        // Pushed in index order, so ansi[i] is palette entry i.
        c.ansi.push_back(it->second);
    }
    auto f = t.keys.find(fg);
    auto b = t.keys.find(bg);
    if (f == t.keys.end() || b == t.keys.end()) {
        return std::nullopt;
    }
    c.foreground = f->second;
    c.background = b->second;
    // Cursor and selection are optional; cursorOf and selectionOf supply fallbacks on export.
    if (auto it = t.keys.find(cursor); it != t.keys.end()) {
        c.cursor = it->second;
    }
    if (auto it = t.keys.find(selection); it != t.keys.end()) {
        c.selection = it->second;
    }
    return c;
}

bool icuFinds(const char* pattern, const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // Compiled and closed on each call; a pattern that does not compile counts as not found.
    URegularExpression* re = uregex_openC(pattern, 0, nullptr, &status);
    if (U_FAILURE(status)) {
        return false;
    }
    uregex_setText(re, text.data(), int32_t(text.size()), &status);
    bool found = U_SUCCESS(status) && uregex_find(re, -1, &status) && U_SUCCESS(status);
    uregex_close(re);
    return found;
}

std::u16string utf16(std::string_view utf8) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough; the resize keeps
    // the real length, and a failure gives empty text.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), int32_t(out.size()), &length, utf8.data(), int32_t(utf8.size()), 0xFFFD,
                         nullptr, &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

// Each run of white space becomes one character: a line break when the run holds one, else a space.
// The detection patterns match the same lines in both texts, but a run of a million blank lines no
// longer costs the matcher a scan of the rest of the run from every line start.
std::u16string collapsedWhiteSpace(const std::u16string& text) {
    auto lineBreak = [](char16_t c) {
        // LF, VT, FF, CR, NEL and the line and paragraph separators.
        return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    };
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!u_hasBinaryProperty(text[i], UCHAR_WHITE_SPACE)) {
            out += text[i++];
            continue;
        }
        bool breaks = false;
        for (; i < text.size() && u_hasBinaryProperty(text[i], UCHAR_WHITE_SPACE); ++i) {
            breaks = breaks || lineBreak(text[i]);
        }
        // " \t\n  \n" becomes "\n", and "a \t b" becomes "a b".
        out += breaks ? u'\n' : u' ';
    }
    return out;
}

// Ordered as palette entries 0-7; the bright set uses the same names at offset 8.
const char* const kWarpNames[8] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

std::string lower(std::string_view color) {
    std::string s(color);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return s;
}

// Palette entry i, or black where a short palette has none.
std::string entry(const Colors& c, size_t i) {
    // A palette of 10 entries gives black for entry 12.
    return i < c.ansi.size() ? c.ansi[i] : std::string("000000");
}

std::string cursorOf(const Colors& c) {
    // With no cursor, the cursor takes the foreground colour.
    return c.cursor.value_or(c.foreground);
}

std::string selectionOf(const Colors& c) {
    if (c.selection) {
        return *c.selection;
    }
    // With no selection, palette 8 is used, or the background when the palette is too short.
    return c.ansi.size() > 8 ? c.ansi[8] : c.background;
}

PropertyList itermColor(std::string_view text) {
    // "FF8800" gives 1.0, about 0.533 and 0.0.
    term::Rgb rgb = TerminalText::colorOf(text);
    return PropertyList(PropertyList::Dictionary{
        {"Red Component", PropertyList(double(rgb.red) / 255.0)},
        {"Green Component", PropertyList(double(rgb.green) / 255.0)},
        {"Blue Component", PropertyList(double(rgb.blue) / 255.0)},
        {"Alpha Component", PropertyList(1.0)},
        {"Color Space", PropertyList(std::string("sRGB"))},
    });
}

std::string exportITerm(const Colors& c) {
    PropertyList::Dictionary d{
        {"Foreground Color", itermColor(c.foreground)}, {"Background Color", itermColor(c.background)},
        {"Cursor Color", itermColor(cursorOf(c))},      {"Selection Color", itermColor(selectionOf(c))},
        {"Bold Color", itermColor(c.foreground)},       {"Cursor Text Color", itermColor(c.background)},
    };
    for (size_t i = 0; i < c.ansi.size(); ++i) {
        d.emplace("Ansi " + std::to_string(i) + " Color", itermColor(c.ansi[i]));
    }
    // A write failure gives an empty string.
    return writePropertyList(PropertyList(std::move(d))).value_or(std::string());
}

std::string exportGhostty(const Colors& c, const std::string& name) {
    std::string out = "# " + name + "\n";
    for (size_t i = 0; i < c.ansi.size(); ++i) {
        // For example, "palette = 3=#aabbcc".
        out += "palette = " + std::to_string(i) + "=#" + lower(c.ansi[i]) + "\n";
    }
    out += "background = #" + lower(c.background) + "\n";
    out += "foreground = #" + lower(c.foreground) + "\n";
    out += "cursor-color = #" + lower(cursorOf(c)) + "\n";
    out += "selection-background = #" + lower(selectionOf(c)) + "\n";
    return out;
}

std::string exportKitty(const Colors& c, const std::string& name) {
    std::string out = "# " + name + "\n";
    out += "foreground #" + lower(c.foreground) + "\n";
    out += "background #" + lower(c.background) + "\n";
    out += "cursor #" + lower(cursorOf(c)) + "\n";
    out += "selection_background #" + lower(selectionOf(c)) + "\n";
    for (size_t i = 0; i < c.ansi.size(); ++i) {
        out += "color" + std::to_string(i) + " #" + lower(c.ansi[i]) + "\n";
    }
    return out;
}

std::string warpColorBlock(const Colors& c, size_t offset) {
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        // For example, "    red: '#cd0000'"; entries missing from a short palette are written as
        // black.
        out += std::string("    ") + kWarpNames[i] + ": '#" + lower(entry(c, offset + i)) + "'\n";
    }
    return out;
}

std::string exportWarp(const Colors& c, const std::string& name) {
    std::string quoted;
    // The name sits inside single quotes, where a quote is written twice: Don't becomes 'Don''t'.
    for (char ch : name) {
        quoted += ch;
        if (ch == '\'') {
            quoted += '\'';
        }
    }
    std::string cursor = lower(cursorOf(c));
    std::string out = "name: '" + quoted + "'\n";
    // The accent takes the cursor colour; parseWarp reads accent back as the cursor when the
    // cursor is missing.
    out += "accent: '#" + cursor + "'\n";
    out += "cursor: '#" + cursor + "'\n";
    out += "background: '#" + lower(c.background) + "'\n";
    out += "foreground: '#" + lower(c.foreground) + "'\n";
    // "darker" or "lighter" follows how SchemeLibrary judges the background.
    out += std::string("details: ") + (SchemeLibrary::isDark(c.background) ? "darker" : "lighter") + "\n";
    out += "terminal_colors:\n  normal:\n" + warpColorBlock(c, 0) + "  bright:\n" + warpColorBlock(c, 8);
    return out;
}

} // namespace

std::string_view rawValue(SchemeFormat format) {
    switch (format) {
    case SchemeFormat::iTerm:
        return "iTerm";
    case SchemeFormat::ghostty:
        return "ghostty";
    case SchemeFormat::kitty:
        return "kitty";
    case SchemeFormat::warp:
        return "warp";
    }
    return "";
}

std::optional<SchemeFormat> fromRaw(std::string_view raw) {
    // An exact, case-sensitive reverse lookup of rawValue.
    for (SchemeFormat f : allCases) {
        if (rawValue(f) == raw) {
            return f;
        }
    }
    return std::nullopt;
}

std::string_view fileExtension(SchemeFormat format) {
    switch (format) {
    case SchemeFormat::iTerm:
        return "itermcolors";
    case SchemeFormat::ghostty:
        return "";
    case SchemeFormat::kitty:
        return "conf";
    case SchemeFormat::warp:
        return "yaml";
    }
    return "";
}

std::string decodeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // C0, C1, F5-FF and the continuation bytes 80-BF as lead bytes get length 0 and are
        // replaced.
        size_t n = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
        // A sequence cut off by the end of the input is also rejected.
        bool ok = n > 0 && i + n <= bytes.size();
        for (size_t k = 1; ok && k < n; ++k) {
            auto t = static_cast<unsigned char>(bytes[i + k]);
            ok = (t & 0xC0) == 0x80;
            if (ok && k == 1) {
                // The second byte bounds overlong forms, surrogates and values past U+10FFFF.
                ok = !(c == 0xE0 && t < 0xA0) && !(c == 0xED && t > 0x9F) && !(c == 0xF0 && t < 0x90) &&
                     !(c == 0xF4 && t > 0x8F);
            }
        }
        if (!ok) {
            // Only the lead byte is replaced, and the next byte is looked at afresh, so C3 41
            // gives U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::optional<std::string> normalizedHex(std::string_view value) {
    std::string_view v = TextLines::trim(value);
    // An opening quote drops the first character and the last character; "'#aabbcc'" gives
    // "#aabbcc".
    if (!v.empty() && (v.front() == '\'' || v.front() == '"')) {
        v.remove_prefix(1);
        if (!v.empty()) {
            // The last character, whatever it is, which may take more than one byte.
            size_t last = v.size() - 1;
            // Steps back over continuation bytes, so a multi-byte last character is removed whole.
            while (last > 0 && (static_cast<unsigned char>(v[last]) & 0xC0) == 0x80) {
                --last;
            }
            v = v.substr(0, last);
        }
    }
    if (!v.empty() && v.front() == '#') {
        v.remove_prefix(1);
    }
    // Exactly six hex digits, so "#abc" and "aabbccdd" give nothing.
    if (v.size() != 6 || v.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out(v);
    // "a0b1c2" gives "A0B1C2".
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') {
            c = char(c - 'a' + 'A');
        }
    }
    return out;
}

std::optional<Colors> parseGhostty(std::string_view text) {
    Tables t;
    for (std::string_view line : TextLines::split(text)) {
        auto pieces = TextLines::splitOnce(line, '=');
        if (pieces.size() != 2) {
            continue;
        }
        std::string key(TextLines::trim(pieces[0]));
        if (key == "palette") {
            // A palette line holds a second "=" between the index and the colour, as in "palette =
            // 3=#aabbcc".
            auto inner = TextLines::splitOnce(pieces[1], '=');
            if (inner.size() != 2) {
                continue;
            }
            auto index = paletteIndex(TextLines::trim(inner[0]));
            auto value = normalizedHex(inner[1]);
            if (index && value) {
                t.palette[*index] = *value;
            }
        } else if (auto value = normalizedHex(pieces[1])) {
            t.keys[key] = *value;
        }
    }
    return finish(t, "foreground", "background", "cursor-color", "selection-background");
}

std::optional<Colors> parseKitty(std::string_view text) {
    Tables t;
    for (std::string_view line : TextLines::split(text)) {
        std::vector<std::string_view> pieces;
        size_t i = 0;
        // Splits the line into words separated by spaces or tabs.
        while (i < line.size()) {
            size_t start = line.find_first_not_of(" \t", i);
            if (start == std::string_view::npos) {
                break;
            }
            size_t end = line.find_first_of(" \t", start);
            pieces.push_back(
                line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            i = end == std::string_view::npos ? line.size() : end;
        }
        // Comment lines and lines with only a key are skipped.
        if (pieces.size() < 2 || pieces[0].front() == '#') {
            continue;
        }
        auto value = normalizedHex(pieces[1]);
        if (!value) {
            continue;
        }
        std::string_view key = pieces[0];
        // "color12" goes to palette 12; "color16" or "colorx" fall through to keys.
        if (key.substr(0, 5) == "color" && key.size() > 5) {
            if (auto index = paletteIndex(key.substr(5))) {
                t.palette[*index] = *value;
                continue;
            }
        }
        t.keys[std::string(key)] = *value;
    }
    return finish(t, "foreground", "background", "cursor", "selection_background");
}

std::optional<Colors> parseWarp(std::string_view text) {
    Tables t;
    std::optional<int> offset; // the current set: 0 normal, 8 bright
    for (std::string_view line : TextLines::split(text)) {
        auto pieces = TextLines::splitOnce(line, ':');
        if (pieces.empty()) {
            continue;
        }
        std::string key(TextLines::trim(pieces[0]));
        std::string_view value = pieces.size() > 1 ? TextLines::trim(pieces[1]) : std::string_view();
        // A key with no value is a section heading; only "normal" and "bright" change the offset,
        // and others such as "terminal_colors" leave it.
        if (value.empty()) {
            if (key == "normal") {
                offset = 0;
            } else if (key == "bright") {
                offset = 8;
            }
            continue;
        }
        auto color = normalizedHex(value);
        if (!color) {
            continue;
        }
        int position = -1;
        for (int i = 0; i < 8; ++i) {
            if (key == kWarpNames[i]) {
                position = i;
            }
        }
        // A colour name read before any section is heading falls to the branch below.
        if (position >= 0 && offset) {
            t.palette[position + *offset] = *color;
        } else if (!TextLines::startsWithWhiteSpace(line)) {
            t.keys[key] = *color;
        }
    }
    // A file whose top level has no cursor but has an accent uses the accent as the cursor.
    if (!t.keys.empty() && !t.keys.count("cursor")) {
        if (auto accent = t.keys.find("accent"); accent != t.keys.end()) {
            t.keys["cursor"] = accent->second;
        }
    }
    return finish(t, "foreground", "background", "cursor", "selection");
}

std::optional<SchemeFormat> detect(std::string_view bytes) {
    if (auto plist = parsePropertyList(bytes); plist && plist->dictionary()) {
        return SchemeFormat::iTerm;
    }
    // Decoding first turns bad bytes into U+FFFD, so the tests still see the rest of the text.
    std::u16string text = collapsedWhiteSpace(utf16(decodeUtf8(bytes)));
    // The tests run in this order, so a text that matches more than one of them takes the first
    // format that matches.
    if (icuFinds("(?m)^\\s*palette\\s*=", text)) {
        return SchemeFormat::ghostty;
    }
    if (icuFinds("(?m)^\\s*terminal_colors\\s*:", text)) {
        return SchemeFormat::warp;
    }
    if (icuFinds("(?m)^\\s*color0\\s+#?[0-9A-Fa-f]{6}", text)) {
        return SchemeFormat::kitty;
    }
    return std::nullopt;
}

std::optional<Colors> importColors(std::string_view bytes) {
    auto format = detect(bytes);
    if (!format) {
        return std::nullopt;
    }
    switch (*format) {
    case SchemeFormat::iTerm:
        // The property list is read from the raw bytes; the text formats read the decoded text.
        return Colors::fromPlist(bytes);
    case SchemeFormat::ghostty:
        return parseGhostty(decodeUtf8(bytes));
    case SchemeFormat::kitty:
        return parseKitty(decodeUtf8(bytes));
    case SchemeFormat::warp:
        return parseWarp(decodeUtf8(bytes));
    }
    return std::nullopt;
}

std::string exportColors(SchemeFormat format, const Colors& colors, std::string_view name) {
    // The name goes onto a single line of the output, so line breaks are removed first; the iTerm
    // export does not use it.
    std::string oneLine = TextLines::withoutLineBreaks(name);
    switch (format) {
    case SchemeFormat::iTerm:
        return exportITerm(colors);
    case SchemeFormat::ghostty:
        return exportGhostty(colors, oneLine);
    case SchemeFormat::kitty:
        return exportKitty(colors, oneLine);
    case SchemeFormat::warp:
        return exportWarp(colors, oneLine);
    }
    return {};
}

} // namespace welmo::SchemeFormats
