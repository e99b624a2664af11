#pragma once
// A pane as assistive technology reads it: one text area whose value is the visible screen, with
// the cursor as the insertion point; offsets count UTF-16 units, as the accessibility interfaces
// do. The view caches the screen text until the next output, resize or scroll.

#include "term/text/TerminalText.hpp"

#include <string>

namespace welmo {

namespace term {
class Terminal;
}

namespace TerminalAccessibility {

// The rows shown, trimmed, NULs as spaces, and the cursor where the shell writes.
TerminalText::Screen screenOf(const term::Terminal& engine);

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// The rectangle of the lines a range covers, in a view of this size (y growing downwards).
Rect frameForRange(const TerminalText::Screen& screen, TerminalText::Range range, double width, double height,
                   int rows);
// Where the context menu opens for the cursor's line (y from the top).
double menuY(const TerminalText::Screen& screen, double height, int rows);

std::string roleDescription();
// The shell's title, else "Терминал".
std::string label(const std::string& hostTitle);

// What changed between the text a screen reader was last told of and the text now, for the
// text-changed notice AT-SPI readers speak new output from: the common start is kept, the rest of
// the old text removed and the rest of the new one inserted. `position` counts UTF-16 units.
struct TextChange {
    int64_t position = 0;
    std::string removed;
    std::string inserted;
    bool operator==(const TextChange&) const = default;
};
TextChange changeBetween(const std::string& before, const std::string& after);

// Notices of change are coalesced: at most one pair per this many milliseconds.
inline constexpr int kNoticeDelayMs = 300;

} // namespace TerminalAccessibility

} // namespace welmo
