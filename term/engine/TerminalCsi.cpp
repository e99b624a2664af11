// Control sequences (CSI) and the reports they ask for.
#include "term/engine/CharWidth.hpp"
#include "term/engine/Sgr.hpp"
#include "term/engine/Terminal.hpp"

#include <algorithm>

namespace welmo::term {

// The checks run in order. Colons void every sequence but plain SGR. Then DECSCUSR, DECSTR and
// DECRQM are matched, and only after them are all other intermediates dropped. The '?' and '>'
// prefixes are handled next, and any other prefix is ignored.
void Terminal::csiDispatch(const Sequence& seq) {
    const Params& p = seq.params;
    char inter = seq.intermediate();
    // Only SGR takes sub-parameters: any other sequence with a colon is void, as in xterm.
    if (p.subMask != 0 && (seq.final != 'm' || seq.prefix != 0 || inter != 0)) {
        return;
    }
    if (inter == ' ' && seq.final == 'q' && seq.prefix == 0) {
        // 0 returns to the view's configured style, 1-6 map straight onto CursorStyle, and larger
        // values are ignored.
        int style = p.get(0, 0);
        if (style == 0) {
            setCursorStyleFromProgram(configuredCursorStyle_);
        } else if (style <= 6) {
            setCursorStyleFromProgram(CursorStyle(style));
        }
        return;
    }
    if (inter == '!' && seq.final == 'p') {
        softReset();
        return;
    }
    if (inter == '$' && seq.final == 'p') {
        requestMode(seq);
        return;
    }
    if (inter != 0) {
        return;
    }
    // Under '?' the J and K finals erase the same way as the plain forms.
    if (seq.prefix == '?') {
        switch (seq.final) {
        case 'h':
            setMode(seq, true);
            break;
        case 'l':
            setMode(seq, false);
            break;
        case 'n':
            deviceStatus(seq);
            break;
        case 'J':
            screen_.eraseInDisplay(p.get(0, 0));
            break;
        case 'K':
            screen_.eraseInLine(p.get(0, 0));
            break;
        default:
            break;
        }
        return;
    }
    if (seq.prefix == '>') {
        // Secondary device attributes are answered only for a missing or zero parameter.
        if (seq.final == 'c' && p.get(0, 0) == 0) {
            answer("\x1b[>1;10;0c");
        }
        return;
    }
    if (seq.prefix != 0) {
        return;
    }
    switch (seq.final) {
    case '@':
        screen_.insertCharacters(p.count1(0));
        break;
    case 'A':
        screen_.moveRows(-p.count1(0));
        break;
    case 'B':
    case 'e':
        screen_.moveRows(p.count1(0));
        break;
    case 'C':
    case 'a':
        // moveTo clamps the column, so a count past the right edge stops at the last column,
        // whatever the margins.
        screen_.moveTo(cursorColumn() + p.count1(0), cursorRow());
        break;
    case 'D':
        screen_.moveTo(cursorColumn() - p.count1(0), cursorRow());
        break;
    case 'E':
        screen_.moveRows(p.count1(0));
        screen_.carriageReturn();
        break;
    case 'F':
        screen_.moveRows(-p.count1(0));
        screen_.carriageReturn();
        break;
    case 'G':
    case '`':
        // The parameter counts from 1: CSI 5 G puts the cursor in column 4.
        screen_.moveTo(p.count1(0) - 1, cursorRow());
        break;
    case 'H':
    case 'f':
        // CUP gives row then column, so they are passed swapped: CSI 3;7 H moves to column 6, row
        // 2.
        moveToOrigin(p.count1(1) - 1, p.count1(0) - 1);
        break;
    case 'I':
        screen_.tabForward(p.count1(0));
        break;
    case 'J':
        screen_.eraseInDisplay(p.get(0, 0));
        break;
    case 'K':
        screen_.eraseInLine(p.get(0, 0));
        break;
    case 'L':
        screen_.insertLines(p.count1(0));
        break;
    case 'M':
        screen_.deleteLines(p.count1(0));
        break;
    case 'P':
        screen_.deleteCharacters(p.count1(0));
        break;
    case 'S':
        screen_.scrollUp(p.count1(0));
        break;
    case 'T':
        // Acted on only with one parameter or none.
        if (p.count <= 1) {
            screen_.scrollDown(p.count1(0));
        }
        break;
    case 'X':
        screen_.eraseCharacters(p.count1(0));
        break;
    case 'Z':
        screen_.tabBackward(p.count1(0));
        break;
    case 'b':
        // As xterm: only a character printed right before the REP, so never a REP's own output.
        if (seq.afterText && repeatChar_ != 0) {
            screen_.repeat(repeatChar_, charWidth(repeatChar_), p.count1(0), modes_.autowrap, modes_.insert);
        }
        break;
    case 'c':
        if (p.get(0, 0) == 0) {
            answer("\x1b[?62;22c");
        }
        break;
    case 'd':
        moveToOrigin(cursorColumn(), p.count1(0) - 1);
        break;
    case 'g':
        // TBC 0 clears the stop at the cursor and TBC 3 clears them all; other values do nothing.
        if (p.get(0, 0) == 0) {
            screen_.clearTabStop();
        } else if (p.get(0, 0) == 3) {
            screen_.clearAllTabStops();
        }
        break;
    case 'h':
        setMode(seq, true);
        break;
    case 'l':
        setMode(seq, false);
        break;
    case 'm':
        applySgr(p, screen_.pen());
        break;
    case 'n':
        deviceStatus(seq);
        break;
    case 'r':
        // The bottom defaults to the screen's last row, so a bare CSI r gives margins 0 to rows()
        // - 1. The cursor goes home only when the screen accepts the margins.
        if (screen_.setMargins(p.count1(0) - 1, p.count1(1, rows()) - 1)) {
            moveToOrigin(0, 0);
        }
        break;
    case 's':
        saveCursor();
        break;
    case 'u':
        restoreCursor();
        break;
    case 't':
        windowOp(p);
        break;
    default:
        break;
    }
}

// DSR 5 is answered only without a prefix. For DSR 6 the row is taken from the top margin under
// origin mode: row 7 with top margin 5 and column 3 reports "3;4R". The '?' form adds ";1" before
// R.
void Terminal::deviceStatus(const Sequence& seq) {
    int what = seq.params.get(0, 0);
    if (what == 5 && seq.prefix == 0) {
        answer("\x1b[0n");
        return;
    }
    if (what != 6) {
        return;
    }
    int row = modes_.origin ? cursorRow() - screen_.marginTop() : cursorRow();
    std::string pos = std::to_string(row + 1) + ';' + std::to_string(cursorColumn() + 1);
    answer(seq.prefix == '?' ? "\x1b[?" + pos + ";1R" : "\x1b[" + pos + 'R');
}

// Only request 18 is answered, with the text area's size in characters as rows then columns.
void Terminal::windowOp(const Params& p) {
    if (p.get(0, 0) == 18) {
        answer("\x1b[8;" + std::to_string(rows()) + ';' + std::to_string(cols()) + 't');
    }
}

} // namespace welmo::term
