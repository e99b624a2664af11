#include "term/mirror/ScreenMirror.hpp"

#include "term/engine/GraphemeTable.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace welmo::term {
namespace {

// Nothing on it shows: a space shows a background, and the lines drawn by underline and
// crossed-out, and inverse, as it shows a character.
bool blankCell(const Cell& c) {
    return (c.code == 0 || c.code == U' ') && c.background.isDefault() &&
           !(c.style & (Inverse | Underline | CrossedOut));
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

// A wide character that did not fit in the last column wrapped and left that cell unwritten. Left
// empty here too, the wide character wraps by itself in the receiving terminal as in the stream; a
// space there would join the rows with text the stream never wrote. One column holds no wide
// character (the scrollback keeps rows from wider screens), and the row then needs its cell.
bool skippedByWide(const Line& line, const Line* next, int cols) {
    if (cols < 2) {
        return false;
    }
    const Cell& last = line.cell(cols - 1);
    return last.code == 0 && last.width == 1 && next != nullptr && next->cell(0).width == 2;
}

// Lines `first` to `last` of a buffer, from the receiving terminal's home position. A line that
// wrapped into the next is written out to its last column and the next one follows without a line
// break, so that the receiving terminal wraps there as well and marks the line as wrapped.
void appendLines(const std::function<const Line*(size_t)>& lineAt, size_t first, size_t last, int cols,
                 bool keepWraps, std::string& out) {
    const Attribute plain{};
    Attribute current = plain;
    bool continued = false; // the line before wrapped into this one
    for (size_t y = first; y <= last; ++y) {
        if (y > first && !continued) {
            out += "\r\n";
        }
        const Line* line = lineAt(y);
        bool wraps =
            keepWraps && line != nullptr && y < last && line->isWrapped() && line->cellCount() >= cols;
        int count = 0;
        if (line != nullptr) {
            count = wraps ? cols : contentLength(*line, std::min(line->cellCount(), cols));
        }
        if (continued && count == 0) {
            out += ' '; // only a character takes the cursor on to the next line
        } else if (continued && line->cell(0).width != 0 && !line->cell(0).background.isDefault()) {
            // A wrap at the bottom scrolls in a row of the pen's background: the first character
            // wraps without one and is written again with its own.
            appendCell(*line, 0, out);
            out += '\r';
        }
        continued = wraps;
        const bool skipped = wraps && skippedByWide(*line, lineAt(y + 1), cols);
        if (skipped) {
            --count;
        }
        for (int x = 0; x < count; ++x) {
            const Cell& cell = line->cell(x);
            if (cell.width == 0) {
                continue;
            }
            Attribute a = cell.attribute();
            if (!(a == current)) {
                out += ScreenMirror::sgr(a);
                current = a;
            }
            appendCell(*line, x, out);
        }
        if (skipped && !line->cell(count).background.isDefault()) {
            // Erased to its colour (ECH): no character, and the cursor stays for the wide one to wrap.
            Attribute a;
            a.background = line->cell(count).background;
            if (!(a == current)) {
                out += ScreenMirror::sgr(a);
                current = a;
            }
            out += "\x1b[X";
        }
        if (!(current == plain)) {
            out += "\x1b[0m";
            current = plain;
        }
    }
}

// The rows of a screen from its top down to the last one that is not blank (and the blank one a wrap
// leads into); false when every row is blank and nothing was written.
bool appendRows(const std::function<const Line*(int)>& rowAt, int rows, int cols, bool keepWraps,
                std::string& out) {
    int last = rows - 1;
    while (last >= 0 && blankLine(rowAt(last))) {
        --last;
    }
    if (last < 0) {
        return false;
    }
    if (keepWraps && last < rows - 1 && rowAt(last)->isWrapped()) {
        ++last; // a blank row, written only to keep the wrap into it
    }
    appendLines([&](size_t y) { return rowAt(int(y)); }, 0, size_t(last), cols, keepWraps, out);
    return true;
}

// Bytes that put the cursor in column x of its row.
using MoveTo = std::function<std::string(int x)>;

// The cursor in column `col` of `line`, `moveTo` reaching the row. Output that ended at the right
// edge waits there to wrap, which no cursor position can say: the last cell is written again, so
// that what follows goes on the next line as in the stream.
void placeCursor(const Line* line, int col, bool pendingWrap, const MoveTo& moveTo, std::string& out) {
    if (!pendingWrap || line == nullptr) {
        out += moveTo(col);
        return;
    }
    int x = col;
    if (x > 0 && line->cell(x).width == 0 && line->cell(x - 1).width == 2) {
        --x;
    }
    out += moveTo(x);
    const Attribute a = line->cell(x).attribute();
    const bool plain = a == Attribute{};
    if (!plain) {
        out += ScreenMirror::sgr(a);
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

// Designates the sets that are not ASCII and shifts out when G1 is in use; with `back`, designates
// ASCII in their place and shifts in again.
void designate(const std::array<Charset, 4>& sets, int shifted, bool back, std::string& out) {
    static constexpr char kSlot[] = {'(', ')', '*', '+'};
    for (size_t i = 0; i < sets.size(); ++i) {
        if (sets[i] != Charset::Ascii) {
            out += '\x1b';
            out += kSlot[i];
            out += back || sets[i] != Charset::DecGraphics ? 'B' : '0';
        }
    }
    if (shifted == 1) {
        out += back ? '\x0f' : '\x0e'; // SI, SO
    }
}

// Puts the terminal in the state DECSC saved on the screen in view, before DECSC saves it again
// (ESC 7, or the switch to the alternate screen); `undo` then gives back the defaults the drawing
// goes on with. Hyperlinks are not carried, as the cells' own are not.
struct SavedState {
    const Screen::SavedCursor& cursor;
    const Terminal::SavedModes& modes;

    bool isDefault() const { return cursor == Screen::SavedCursor{} && modes == Terminal::SavedModes{}; }
    void set(const Line* line, int cols, std::string& out) const {
        if (modes.origin) {
            out += "\x1b[?6h"; // the margins are still the whole screen here
        }
        placeCursor(
            line, cursor.col, cursor.pendingWrap && cursor.col == cols - 1,
            [&](int x) { return cursorPosition(cursor.row, x); }, out);
        if (!(cursor.pen == Attribute{})) {
            out += ScreenMirror::sgr(cursor.pen);
        }
        designate(modes.charsets, modes.gl, false, out);
    }
    // After a restore of this state (ESC 8), `keepOrigin` leaves origin mode as it restored it.
    void undo(std::string& out, bool keepOrigin = false) const {
        if (!(cursor.pen == Attribute{})) {
            out += "\x1b[0m";
        }
        designate(modes.charsets, modes.gl, true, out);
        if (modes.origin && !keepOrigin) {
            out += "\x1b[?6l";
        }
    }
};

// Under origin mode a position counts from the top margin and stops at the margins, so a cursor
// that a restore left outside them (above the top one, or below the bottom one where the terminal
// does not keep the restored row inside) has no position to send. A restore takes it there again
// when the saved cursor, with origin mode, lies on the same side: restored, it moves up and down
// along that side as far as the screen's edge and the far margin. Otherwise (a restore on the
// other screen took it there before a switch of screens) it lands on the nearest row inside.
MoveTo moveOutsideMargins(const Screen& screen, const SavedState& saved, int row) {
    int top = screen.marginTop();
    int bottom = screen.marginBottom();
    int from = saved.cursor.row;
    bool above = row < top;
    if (!saved.modes.origin || (above ? from >= top : from <= bottom)) {
        int inside = std::clamp(row, top, bottom) - top;
        return [inside](int x) { return cursorPosition(inside, x); };
    }
    return [&saved, row, from](int x) {
        std::string out = "\x1b"
                          "8";
        saved.undo(out, true);
        if (row != from) {
            out += "\x1b[" + std::to_string(std::abs(row - from)) + (row < from ? 'A' : 'B');
        }
        // A column by position (CHA) would put it inside the margins again in xterm.
        out += '\r';
        if (x > 0) {
            out += "\x1b[" + std::to_string(x) + 'C';
        }
        return out;
    };
}

SavedState savedState(const Terminal& t, bool alternate) {
    return {t.screen().savedCursor(alternate), t.savedModes(alternate)};
}

void appendModes(const Modes& m, std::string& out) {
    if (m.reverseVideo) {
        out += "\x1b[?5h";
    }
    if (m.cursorBlinking) {
        out += "\x1b[?12h";
    }
    if (!m.cursorVisible) {
        out += "\x1b[?25l";
    }
    switch (m.mouseTracking) {
    case MouseTracking::X10:
        out += "\x1b[?9h";
        break;
    case MouseTracking::Normal:
        out += "\x1b[?1000h";
        break;
    case MouseTracking::ButtonEvent:
        out += "\x1b[?1002h";
        break;
    case MouseTracking::AnyEvent:
        out += "\x1b[?1003h";
        break;
    case MouseTracking::Off:
        break;
    }
    switch (m.mouseEncoding) {
    case MouseEncoding::Utf8:
        out += "\x1b[?1005h";
        break;
    case MouseEncoding::Sgr:
        out += "\x1b[?1006h";
        break;
    case MouseEncoding::Urxvt:
        out += "\x1b[?1015h";
        break;
    case MouseEncoding::Default:
        break;
    }
    if (m.focusEvents) {
        out += "\x1b[?1004h";
    }
    if (m.alternateScroll) {
        out += "\x1b[?1007h";
    }
    if (m.applicationKeypad) {
        out += "\x1b=";
    }
    if (m.newline) {
        out += "\x1b[20h";
    }
}

// Tab stops when they are not every eighth column.
void appendTabStops(const Screen& screen, int cols, std::string& out) {
    bool usual = true;
    for (int c = 0; c < cols && usual; ++c) {
        usual = screen.isTabStop(c) == (c % 8 == 0);
    }
    if (usual) {
        return;
    }
    out += "\x1b[3g";
    for (int c = 0; c < cols; ++c) {
        if (screen.isTabStop(c)) {
            out += "\x1b[" + std::to_string(c + 1) + "G\x1bH";
        }
    }
}

// What a program relies on besides the drawn screen, in an order that leaves the screen as it is:
// the saved cursor, tab stops and margins move the cursor, so they come before it is placed; the
// last cell written again for a pending wrap needs insert mode off and the default character
// sets, so those follow it; the pen comes last. Not carried: the other screen's saved cursor, text
// kept on the alternate screen while the main one is in use, hyperlinks, and the character REP
// would repeat (only one printed right before it, and the snapshot's state comes after the last
// character it prints).
void appendState(const Terminal& t, std::string& out) {
    const Screen& screen = t.screen();
    size_t top = t.screenTop();
    SavedState saved = savedState(t, t.isAlternateScreen());
    if (!saved.isDefault()) {
        saved.set(t.line(top + size_t(saved.cursor.row)), t.cols(), out);
        out += "\x1b";
        out += '7'; // DECSC
        saved.undo(out);
    }
    appendTabStops(screen, t.cols(), out);
    int marginTop = screen.marginTop();
    if (marginTop != 0 || screen.marginBottom() != t.rows() - 1) {
        out +=
            "\x1b[" + std::to_string(marginTop + 1) + ';' + std::to_string(screen.marginBottom() + 1) + 'r';
    }
    const Modes& m = t.modes();
    if (m.origin) {
        out += "\x1b[?6h";
    }
    // The last cell written again for a wait at the right edge is written as the session wrote it:
    // with autowrap off a terminal may wait there (xterm) or not (tmux), as it did for the stream.
    if (!m.autowrap) {
        out += "\x1b[?7l";
    }
    int row = t.cursorRow();
    MoveTo moveTo = [&](int x) { return cursorPosition(m.origin ? row - marginTop : row, x); };
    if (m.origin && (row < marginTop || row > screen.marginBottom())) {
        moveTo = moveOutsideMargins(screen, saved, row);
    }
    placeCursor(t.line(top + size_t(row)), t.cursorColumn(), screen.pendingWrap(), moveTo, out);
    if (m.applicationCursor) {
        out += "\x1b[?1h";
    }
    if (m.bracketedPaste) {
        out += "\x1b[?2004h";
    }
    appendModes(m, out);
    if (t.cursorStyle() != CursorStyle::BlinkingBlock) {
        out += "\x1b[" + std::to_string(int(t.cursorStyle())) + " q";
    }
    designate(t.charsets(), t.shiftedSet(), false, out);
    if (m.insert) {
        out += "\x1b[4h";
    }
    if (!(screen.pen() == t.defaultAttribute())) {
        out += ScreenMirror::sgr(screen.pen());
    }
}

std::string rgbText(Rgb c) {
    char text[24];
    std::snprintf(text, sizeof text, "rgb:%02x/%02x/%02x", c.red, c.green, c.blue);
    return text;
}

// The colours the program set (OSC 4, 10, 11, 12), which a reset takes back.
void appendColors(const Terminal& t, std::string& out) {
    for (int i = 0; i < 256; ++i) {
        if (t.paletteColorSet(i)) {
            out += "\x1b]4;" + std::to_string(i) + ';' + rgbText(t.paletteColor(i)) + "\x1b\\";
        }
    }
    const struct {
        int code;
        bool set;
        Rgb now;
    } dynamic[] = {{10, t.foregroundColorSet(), t.foregroundColor()},
                   {11, t.backgroundColorSet(), t.backgroundColor()},
                   {12, t.cursorColorSet(), t.cursorColor()}};
    for (const auto& d : dynamic) {
        if (d.set) {
            out += "\x1b]" + std::to_string(d.code) + ';' + rgbText(d.now) + "\x1b\\";
        }
    }
}

} // namespace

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

std::string ScreenMirror::snapshot(size_t maxScrollback, Unfinished unfinished, Wraps wraps) const {
    std::string out = "\x1b[0m\x1b[H\x1b[2J\x1b[3J";
    if (!terminal) {
        return out;
    }
    const Terminal& t = *terminal;
    const Screen& screen = t.screen();
    size_t top = t.screenTop();
    size_t first;
    if (t.isAlternateScreen()) {
        // The main screen (without its scrollback) and its saved cursor go first, so that leaving
        // the alternate screen shows what it shows in the session.
        bool drawn = appendRows([&](int r) { return &screen.mainRow(r); }, t.rows(), t.cols(),
                                wraps == Wraps::Kept, out);
        SavedState saved = savedState(t, false);
        if (drawn || !saved.isDefault()) {
            saved.set(&screen.mainRow(saved.cursor.row), t.cols(), out);
        }
        out += "\x1b[?1049h";
        saved.undo(out);
        out += "\x1b[H\x1b[2J";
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
        if (wraps == Wraps::Kept && last < top + size_t(t.rows()) - 1 && t.line(last) != nullptr &&
            t.line(last)->isWrapped()) {
            ++last;
        }
    }
    out.reserve(out.size() + (last - first + 1) * size_t(t.cols() / 2 + 2));
    appendLines([&](size_t y) { return t.line(y); }, first, last, t.cols(), wraps == Wraps::Kept, out);

    appendState(t, out);
    if (unfinished == Unfinished::Resend) {
        out += t.unfinishedSequence();
    }
    return out;
}

std::string ScreenMirror::catchUp(size_t maxScrollback) const {
    // CAN ends a sequence or string the terminal may be inside without carrying it out; tmux reads
    // on in a device control string until ST, which after CAN ends nothing elsewhere. RIS then
    // takes the terminal back to the state the snapshot is drawn on, on the main screen, which not
    // every terminal's reset returns to (tmux's does not).
    std::string out = "\x18\x1b\\\x1b[?1049l\x1b"
                      "c";
    if (terminal) {
        appendColors(*terminal, out);
    }
    if (terminal && !terminal->isAlternateScreen()) {
        // What the alternate screen holds, which a switch that does not clear it (?47h) shows
        // again, and its saved cursor.
        const Terminal& t = *terminal;
        const Screen& screen = t.screen();
        std::string rows;
        appendRows([&](int r) { return screen.alternateRow(r); }, t.rows(), t.cols(), true, rows);
        SavedState saved = savedState(t, true);
        if (!rows.empty() || !saved.isDefault()) {
            // The alternate screen without saving a cursor, cleared as not every reset clears it.
            out += "\x1b[?47h\x1b[H\x1b[2J" + rows;
            if (!saved.isDefault()) {
                saved.set(screen.alternateRow(saved.cursor.row), t.cols(), out);
                out += "\x1b"
                       "7";
                saved.undo(out);
            }
            out += "\x1b[?47l";
        }
    }
    return out + snapshot(maxScrollback);
}

} // namespace welmo::term
