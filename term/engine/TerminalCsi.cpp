// Control sequences (CSI) and the reports they ask for.
#include "term/engine/Sgr.hpp"
#include "term/engine/Terminal.hpp"

#include <algorithm>

namespace welmo::term {

void Terminal::csiDispatch(const Sequence& seq) {
    hasLast_ = false;
    const Params& p = seq.params;
    char inter = seq.intermediate();
    if (inter == ' ' && seq.final == 'q' && seq.prefix == 0) {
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
            eraseInDisplay(p.get(0, 0));
            break;
        case 'K':
            eraseInLine(p.get(0, 0));
            break;
        default:
            break;
        }
        return;
    }
    if (seq.prefix == '>') {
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
        active_->row(row_).insertCells(col_, p.count1(0), blank());
        pendingWrap_ = false;
        break;
    case 'A':
        moveRows(-p.count1(0));
        break;
    case 'B':
    case 'e':
        moveRows(p.count1(0));
        break;
    case 'C':
    case 'a':
        moveTo(col_ + p.count1(0), row_);
        break;
    case 'D':
        moveTo(col_ - p.count1(0), row_);
        break;
    case 'E':
        moveRows(p.count1(0));
        col_ = 0;
        break;
    case 'F':
        moveRows(-p.count1(0));
        col_ = 0;
        break;
    case 'G':
    case '`':
        moveTo(p.count1(0) - 1, row_);
        break;
    case 'H':
    case 'f':
        moveToOrigin(p.count1(1) - 1, p.count1(0) - 1);
        break;
    case 'I':
        tabForward(p.count1(0));
        break;
    case 'J':
        eraseInDisplay(p.get(0, 0));
        break;
    case 'K':
        eraseInLine(p.get(0, 0));
        break;
    case 'L':
        insertLines(p.count1(0));
        break;
    case 'M':
        deleteLines(p.count1(0));
        break;
    case 'P':
        active_->row(row_).deleteCells(col_, p.count1(0), blank());
        pendingWrap_ = false;
        break;
    case 'S':
        scrollUp(p.count1(0));
        break;
    case 'T':
        if (p.count <= 1) {
            scrollDown(p.count1(0));
        }
        break;
    case 'X':
        active_->row(row_).erase(col_, col_ + p.count1(0), blank());
        pendingWrap_ = false;
        break;
    case 'Z':
        tabBackward(p.count1(0));
        break;
    case 'b':
        if (repeatChar_ != 0) {
            int n = std::min(p.count1(0), cols_ * rows_);
            for (int i = 0; i < n; ++i) {
                print(&repeatChar_, 1);
            }
        }
        break;
    case 'c':
        if (p.get(0, 0) == 0) {
            answer("\x1b[?62;22c");
        }
        break;
    case 'd':
        moveToOrigin(col_, p.count1(0) - 1);
        break;
    case 'g':
        if (p.get(0, 0) == 0) {
            tabStops_[size_t(col_)] = false;
        } else if (p.get(0, 0) == 3) {
            std::fill(tabStops_.begin(), tabStops_.end(), false);
        }
        break;
    case 'h':
        setMode(seq, true);
        break;
    case 'l':
        setMode(seq, false);
        break;
    case 'm':
        applySgr(p, pen_);
        break;
    case 'n':
        deviceStatus(seq);
        break;
    case 'r':
        setMargins(p.count1(0) - 1, p.count1(1, rows_) - 1);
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

void Terminal::deviceStatus(const Sequence& seq) {
    int what = seq.params.get(0, 0);
    if (what == 5 && seq.prefix == 0) {
        answer("\x1b[0n");
        return;
    }
    if (what != 6) {
        return;
    }
    int row = modes_.origin ? row_ - top_ : row_;
    std::string pos = std::to_string(row + 1) + ';' + std::to_string(col_ + 1);
    answer(seq.prefix == '?' ? "\x1b[?" + pos + ";1R" : "\x1b[" + pos + 'R');
}

void Terminal::windowOp(const Params& p) {
    if (p.get(0, 0) == 18) {
        answer("\x1b[8;" + std::to_string(rows_) + ';' + std::to_string(cols_) + 't');
    }
}

} // namespace welmo::term
