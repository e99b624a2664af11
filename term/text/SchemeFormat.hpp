#pragma once
// Colour-scheme files of four other terminal emulators, read and written: iTerm2 colour presets
// (an XML property list), Ghostty themes (key = value lines), kitty themes (key and value separated
// by blanks) and Warp themes (YAML). Reading detects the format from the content alone. Pure
// functions: no state, no files.

#include "term/text/TerminalText.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace welmo {

enum class SchemeFormat { iTerm, ghostty, kitty, warp };

namespace SchemeFormats {

inline constexpr std::array<SchemeFormat, 4> allCases{SchemeFormat::iTerm, SchemeFormat::ghostty,
                                                      SchemeFormat::kitty, SchemeFormat::warp};

// "iTerm", "ghostty", "kitty", "warp"; fromRaw matches exactly and case-sensitively.
std::string_view rawValue(SchemeFormat format);
std::optional<SchemeFormat> fromRaw(std::string_view raw);
// "itermcolors", "" (Ghostty themes have none), "conf", "yaml".
std::string_view fileExtension(SchemeFormat format);

// The format the bytes are in; nothing when none fits.
std::optional<SchemeFormat> detect(std::string_view bytes);
// Detects the format and reads the colours; nothing when detection or the reader fails.
std::optional<TerminalText::Colors> importColors(std::string_view bytes);
// The file's bytes; empty only when the property-list writer fails. A line break in the name is
// written as a space, so the name cannot end its line and start another.
std::string exportColors(SchemeFormat format, const TerminalText::Colors& colors, std::string_view name);

// A colour value as the text readers accept it: trimmed, one pair of quotes and one "#" dropped,
// exactly six hex digits; upper case. Nothing otherwise.
std::optional<std::string> normalizedHex(std::string_view value);

// The three text readers on decoded text.
std::optional<TerminalText::Colors> parseGhostty(std::string_view text);
std::optional<TerminalText::Colors> parseKitty(std::string_view text);
std::optional<TerminalText::Colors> parseWarp(std::string_view text);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string decodeUtf8(std::string_view bytes);

} // namespace SchemeFormats
} // namespace welmo
