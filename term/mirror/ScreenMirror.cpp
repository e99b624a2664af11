#include "term/mirror/ScreenMirror.hpp"

#include "term/engine/GraphemeTable.hpp"

#include <algorithm>

namespace welmo::term {
namespace {

bool blankCell(const Cell& c) {
    return (c.code == 0 || c.code == U' ') && c.background.isDefault() && !(c.style & Inverse);
}

// The number of cells up to the last one that is not blank, among the first `count`. Columns past
// the stored cells all hold the tail, so a blank tail is skipped at once.
int contentLength(const Line& line, int count) {
    if (count > line.storedCount() && blankCell(line.tail())) {
        count = line.storedCount();
    }
    while (count > 0 && blankCell(line.cell(count - 1))) {
        --count;
    }
    return count;
}

bool blankLine(const Line* line) {
    return line == nullptr || contentLength(*line, line->cellCount()) == 0;
}

void appendCell(const Line& line, int x, std::string& out) {
    char32_t code = line.cell(x).code;
    if (code == 0) {
        out += ' ';
    } else if (code < 0x80) {
        out += char(code);
    } else {
        line.appendCellText(x, out);
    }
}

std::string cursorPosition(int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(col + 1) + 'H';
}

} // namespace

void ScreenMirror::placeCursor(const Terminal& t, std::string& out) {
    const Line* line = t.line(t.screenTop() + size_t(t.cursorRow()));
    if (!t.screen().pendingWrap() || line == nullptr) {
        out += cursorPosition(t.cursorRow(), t.cursorColumn());
        return;
    }
    // Output that ended at the right edge waits there to wrap, which no cursor position can say:
    // the last cell is written again, so that what follows goes on the next line as in the stream.
    int x = t.cursorColumn();
    if (x > 0 && line->cell(x).width == 0 && line->cell(x - 1).width == 2) {
        --x;
    }
    out += cursorPosition(t.cursorRow(), x);
    const Attribute a = line->cell(x).attribute();
    const bool plain = a == t.defaultAttribute();
    if (!plain) {
        out += sgr(a);
    }
    if (line->cell(x).width == 0) {
        out += ' ';
    } else {
        appendCell(*line, x, out);
    }
    if (!plain) {
        out += "\x1b[0m";
    }
}

ScreenMirror::ScreenMirror(int columns, int rows, size_t scrollbackLines)
    : terminal(
          std::make_unique<Terminal>(columns, rows, scrollbackLines, static_cast<TerminalDelegate*>(this))) {}

std::vector<std::string> ScreenMirror::colorParameters(Color color, int base) {
    switch (color.kind()) {
    case Color::Kind::Palette: {
        int c = color.index();
        if (c < 8) {
            return {std::to_string(base + c)};
        }
        if (c < 16) {
            return {std::to_string(base + 60 + c - 8)};
        }
        return {std::to_string(base + 8), "5", std::to_string(c)};
    }
    case Color::Kind::Direct:
        return {std::to_string(base + 8), "2", std::to_string(color.red()), std::to_string(color.green()),
                std::to_string(color.blue())};
    default:
        return {};
    }
}

std::string ScreenMirror::sgr(const Attribute& a) {
    static constexpr struct {
        Style style;
        char number;
    } kFlags[] = {{Bold, '1'},  {Dim, '2'},     {Italic, '3'},    {Underline, '4'},
                  {Blink, '5'}, {Inverse, '7'}, {Invisible, '8'}, {CrossedOut, '9'}};
    std::string out = "\x1b[0";
    for (const auto& f : kFlags) {
        if (a.has(f.style)) {
            out += ';';
            out += f.number;
        }
    }
    for (const auto& p : colorParameters(a.foreground, 30)) {
        out += ';' + p;
    }
    for (const auto& p : colorParameters(a.background, 40)) {
        out += ';' + p;
    }
    out += 'm';
    return out;
}

std::string ScreenMirror::snapshot(size_t maxScrollback) const {
    std::string out = "\x1b[0m\x1b[H\x1b[2J\x1b[3J";
    if (!terminal) {
        return out;
    }
    const Terminal& t = *terminal;
    size_t top = t.screenTop();
    size_t first;
    if (t.isAlternateScreen()) {
        out += "\x1b[?1049h\x1b[H\x1b[2J";
        first = top;
    } else {
        first = top > maxScrollback ? top - maxScrollback : 0;
    }
    size_t last = top + size_t(t.rows()) - 1;
    // With scrollback before the screen, the screen is sent down to its last row, so that the
    // receiving terminal scrolls by exactly the lines sent above it and the cursor lands on the
    // same text; without scrollback, blank rows at the bottom are left out.
    if (first == top) {
        while (last > first && blankLine(t.line(last))) {
            --last;
        }
    }
    out.reserve(out.size() + (last - first + 1) * size_t(t.cols() / 2 + 2));
    const Attribute plain = t.defaultAttribute();
    Attribute current = plain;
    for (size_t y = first; y <= last; ++y) {
        if (y > first) {
            out += "\r\n";
        }
        const Line* line = t.line(y);
        if (line == nullptr) {
            continue;
        }
        int count = contentLength(*line, std::min(line->cellCount(), t.cols()));
        for (int x = 0; x < count; ++x) {
            const Cell& cell = line->cell(x);
            if (cell.width == 0) {
                continue;
            }
            Attribute a = cell.attribute();
            if (!(a == current)) {
                out += sgr(a);
                current = a;
            }
            appendCell(*line, x, out);
        }
        if (!(current == plain)) {
            out += "\x1b[0m";
            current = plain;
        }
    }
    placeCursor(t, out);
    if (t.modes().applicationCursor) {
        out += "\x1b[?1h";
    }
    if (t.modes().bracketedPaste) {
        out += "\x1b[?2004h";
    }
    return out;
}

} // namespace welmo::term
