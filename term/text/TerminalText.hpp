#pragma once
// Plain functions on terminal text: output without escape sequences, a path from a link the view
// is asked to open, a colour scheme from an iTerm-style colour file, and the visible screen as one
// text with line offsets for accessibility clients. Offsets and lengths count UTF-16 code units.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::TerminalText {

// Removes operating-system commands (ended by BEL or ESC "\"), control sequences, two-character
// escapes and carriage returns; line feeds, tabs and other controls stay.
std::string stripEscapes(std::string_view text);

// The standardized path of an existing file or folder named by the candidate (a leading "~" is the
// home folder; a ":line" or ":line:column" suffix is dropped; a relative path is read from `cwd`).
std::optional<std::string> fileLink(const std::string& candidate, const std::optional<std::string>& cwd);

struct Colors {
    std::vector<std::string> ansi; // 16 colours as "RRGGBB"
    std::string foreground;
    std::string background;
    std::optional<std::string> cursor;
    std::optional<std::string> selection;

    bool operator==(const Colors&) const = default;

    // The scheme of a property list; nothing unless all 16 ANSI colours, the foreground and the
    // background are there.
    static std::optional<Colors> fromPlist(std::string_view data);
    // One component 0…1 as a byte: 0 at or below 0, else min(c, 1) × 255 rounded half away from 0.
    static int component(double c);
};

inline constexpr int64_t NSNotFound = INT64_MAX;

struct Range {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const Range&) const = default;
};

struct Screen {
    std::string text;
    std::vector<int64_t> lineStarts{0};
    int64_t cursor = 0;

    bool operator==(const Screen&) const = default;

    int64_t length() const;
    int64_t cursorLine() const;
    int64_t lineForIndex(int64_t index) const;
    Range rangeForLine(int64_t line) const;
    std::optional<std::string> stringForRange(Range range) const;
};

// The lines with their trailing spaces removed, joined by line feeds, and the cursor placed at most
// at the end of its trimmed line.
Screen screen(const std::vector<std::string>& lines, int64_t cursorRow, std::string_view cursorRowText);

// UTF-16 code units of a UTF-8 text (a malformed byte counts as one unit).
int64_t utf16Length(std::string_view text);

} // namespace welmo::TerminalText
