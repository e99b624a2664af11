/*
 * Turns the terminal engine's state into what the accessibility layer reads. screenOf copies the
 * visible rows and the text before the cursor into a TerminalText::Screen. frameForRange and menuY
 * map that screen's line numbers back to view coordinates by sharing the view height equally among
 * the rows. changeBetween compares two successive screen texts for the change notice, and the last
 * two functions give the localized role and label.
 */
#include "Tovik_Welmo/terminal/model/TerminalAccessibility.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "term/engine/Terminal.hpp"

#include <algorithm>

namespace welmo::TerminalAccessibility {

namespace {

std::string withoutNuls(std::string text) {
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

} // namespace

TerminalText::Screen screenOf(const term::Terminal& engine) {
    std::vector<std::string> lines;
    size_t top = engine.topVisibleRow();
    int rows = engine.rows();
    for (int r = 0; r < rows; ++r) {
        size_t row = top + size_t(r);
        // Rows past the engine's last line come out empty, so the list has one entry per screen
        // row.
        lines.push_back(row < engine.lineCount() ? withoutNuls(engine.lineText(row)) : std::string());
    }
    // The engine's cursor row counts from the last `rows` lines, so it is moved to count from
    // `top`: with 100 lines, 24 rows and top 76, above is 76 and cursor row 3 stays 3; scrolled up
    // to top 50, it becomes 29, off the screen.
    int64_t above = std::max<int64_t>(0, int64_t(engine.lineCount()) - rows);
    int64_t cursorRow = int64_t(engine.cursorRow()) + above - int64_t(top);
    std::string cursorText;
    // The cursor text is read only when the cursor is past column zero and its row is on screen.
    if (engine.cursorColumn() > 0 && cursorRow >= 0 && cursorRow < rows) {
        cursorText = withoutNuls(engine.lineText(top + size_t(cursorRow), engine.cursorColumn()));
    }
    return TerminalText::screen(lines, cursorRow, cursorText);
}

Rect frameForRange(const TerminalText::Screen& screen, TerminalText::Range range, double width, double height,
                   int rows) {
    int64_t first = screen.lineForIndex(range.location);
    int64_t last = screen.lineForIndex(std::max(range.location, range.location + range.length - 1));
    // The max guards against a division by zero when rows is zero.
    double lineHeight = height / double(std::max(rows, 1));
    return {0, double(first) * lineHeight, width, double(last - first + 1) * lineHeight};
}

double menuY(const TerminalText::Screen& screen, double height, int rows) {
    return height * double(screen.cursorLine() + 1) / double(std::max(rows, 1));
}

TextChange changeBetween(const std::string& before, const std::string& after) {
    size_t common = 0;
    // Counts the common start in bytes.
    while (common < before.size() && common < after.size() && before[common] == after[common]) {
        ++common;
    }
    // When the texts part inside a character, the whole character counts as changed.
    auto continues = [](const std::string& text, size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    // Backs up while the byte at the split is a UTF-8 continuation byte (10xxxxxx); "é" (C3 A9)
    // against "è" (C3 A8) first stops at 1, then backs to 0, so the whole character is removed and
    // inserted.
    while (common > 0 && (continues(before, common) || continues(after, common))) {
        --common;
    }
    // The position is the kept start of the new text in UTF-16 units, while the removed and
    // inserted parts stay as UTF-8 bytes.
    return {TerminalText::utf16Length(std::string_view(after).substr(0, common)), before.substr(common),
            after.substr(common)};
}

std::string roleDescription() {
    return localized("терминал");
}

std::string label(const std::string& hostTitle) {
    return hostTitle.empty() ? localized("Терминал") : hostTitle;
}

} // namespace welmo::TerminalAccessibility
