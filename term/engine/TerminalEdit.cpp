// Cursor movement, scrolling, erasing and the resets of the terminal.
#include "term/engine/Terminal.hpp"

#include <algorithm>

namespace welmo::term {

// At the bottom margin the region scrolls. Elsewhere the cursor moves down and stops at the last
// screen row, so a cursor below the region never scrolls it.
void Terminal::index() {
    pendingWrap_ = false;
    if (row_ == bottom_) {
        scrollUp(1);
    } else if (row_ < rows_ - 1) {
        ++row_;
    }
}

void Terminal::reverseIndex() {
    pendingWrap_ = false;
    if (row_ == top_) {
        scrollDown(1);
    } else if (row_ > 0) {
        --row_;
    }
}

// True is passed only while the main buffer is active; deleteLines always passes false.
void Terminal::scrollUp(int n) { active_->scrollUp(top_, bottom_, n, blank(), active_ == &main_); }

void Terminal::scrollDown(int n) { active_->scrollDown(top_, bottom_, n, blank()); }

// Both coordinates are clamped to the screen, and any pending wrap is dropped.
void Terminal::moveTo(int col, int row) {
    col_ = std::clamp(col, 0, cols_ - 1);
    row_ = std::clamp(row, 0, rows_ - 1);
    pendingWrap_ = false;
}

void Terminal::moveToOrigin(int col, int row) {
    if (modes_.origin) {
        moveTo(col, std::clamp(row + top_, top_, bottom_));
    } else {
        moveTo(col, row);
    }
}

// A cursor inside the region stops at its margin. With top 5, row 7 and delta -10, it goes to row
// 5. From row 3 it goes to row 0 instead, through moveTo's clamp.
void Terminal::moveRows(int delta) {
    int row = row_ + delta;
    if (delta < 0 && row_ >= top_) {
        row = std::max(row, top_);
    } else if (delta > 0 && row_ <= bottom_) {
        row = std::min(row, bottom_);
    }
    moveTo(col_, row);
}

// Each step moves to the next stop or to the last column. With stops every 8, column 3 and n = 2,
// it moves to 8, then 16.
void Terminal::tabForward(int n) {
    int col = col_;
    while (n-- > 0 && col < cols_ - 1) {
        ++col;
        while (col < cols_ - 1 && !tabStops_[size_t(col)]) {
            ++col;
        }
    }
    col_ = col;
}

// Each step moves back to the previous stop or to column 0. The final position goes through
// moveTo, so a pending wrap is dropped.
void Terminal::tabBackward(int n) {
    int col = col_;
    while (n-- > 0 && col > 0) {
        --col;
        while (col > 0 && !tabStops_[size_t(col)]) {
            --col;
        }
    }
    moveTo(col, row_);
}

// 0 erases from the cursor to the end and 1 from the start through the cursor's cell. Rows erased
// whole lose their wrapped mark. 2 renews every row, and 3 empties only the scrollback.
void Terminal::eraseInDisplay(int mode) {
    Cell fill = blank();
    switch (mode) {
    case 0:
        active_->row(row_).erase(col_, cols_, fill);
        for (int r = row_ + 1; r < rows_; ++r) {
            active_->row(r).erase(0, cols_, fill);
            active_->row(r).setWrapped(false);
        }
        break;
    case 1:
        for (int r = 0; r < row_; ++r) {
            active_->row(r).erase(0, cols_, fill);
            active_->row(r).setWrapped(false);
        }
        active_->row(row_).erase(0, col_ + 1, fill);
        break;
    case 2:
        // The screen's lines are gone: marks kept on them must not find them again.
        for (int r = 0; r < rows_; ++r) {
            active_->renewRow(r, fill);
        }
        break;
    case 3:
        active_->clearScrollback();
        break;
    default:
        break;
    }
    pendingWrap_ = false;
}

void Terminal::eraseInLine(int mode) {
    Line& line = active_->row(row_);
    Cell fill = blank();
    switch (mode) {
    case 0:
        line.erase(col_, cols_, fill);
        line.setWrapped(false);
        break;
    // The line's end is untouched, so its wrapped mark stays.
    case 1:
        line.erase(0, col_ + 1, fill);
        break;
    case 2:
        line.erase(0, cols_, fill);
        line.setWrapped(false);
        break;
    default:
        break;
    }
    pendingWrap_ = false;
}

// Does nothing when the cursor is outside the scroll region. Otherwise the lines from the cursor
// row to the bottom margin move down by n, and the cursor goes to column 0.
void Terminal::insertLines(int n) {
    if (row_ < top_ || row_ > bottom_) {
        return;
    }
    active_->scrollDown(row_, bottom_, n, blank());
    col_ = 0;
    pendingWrap_ = false;
}

void Terminal::deleteLines(int n) {
    if (row_ < top_ || row_ > bottom_) {
        return;
    }
    active_->scrollUp(row_, bottom_, n, blank(), false);
    col_ = 0;
    pendingWrap_ = false;
}

// Rejected unless top is above bottom and bottom is on the screen; accepted margins home the
// cursor.
void Terminal::setMargins(int top, int bottom) {
    if (top >= bottom || bottom >= rows_) {
        return;
    }
    top_ = top;
    bottom_ = bottom;
    moveToOrigin(0, 0);
}

// Stops are at columns 0, 8, 16 and so on, up to the width.
void Terminal::resetTabStops() {
    tabStops_.assign(size_t(cols_), false);
    for (size_t c = 0; c < tabStops_.size(); c += 8) {
        tabStops_[c] = true;
    }
}

void Terminal::saveCursor() {
    SavedCursor& s = isAlternateScreen() ? savedAlt_ : savedMain_;
    s.col = col_;
    s.row = row_;
    s.pendingWrap = pendingWrap_;
    s.pen = pen_;
    s.link = link_;
    s.origin = modes_.origin;
    s.charsets = charsets_;
    s.gl = gl_;
}

void Terminal::restoreCursor() {
    const SavedCursor& s = isAlternateScreen() ? savedAlt_ : savedMain_;
    moveTo(s.col, s.row);
    // A pending wrap is restored only if the saved column is the last column of the current width.
    pendingWrap_ = s.pendingWrap && s.col == cols_ - 1;
    pen_ = s.pen;
    link_ = s.link;
    modes_.origin = s.origin;
    charsets_ = s.charsets;
    gl_ = s.gl;
}

// Fills every row with 'E', resets the margins to the whole screen and homes the cursor.
void Terminal::alignmentTest() {
    top_ = 0;
    bottom_ = rows_ - 1;
    Cell e;
    e.code = U'E';
    for (int r = 0; r < rows_; ++r) {
        active_->row(r).erase(0, cols_, e);
    }
    moveTo(0, 0);
}

void Terminal::softReset() {
    modes_.insert = false;
    modes_.origin = false;
    modes_.autowrap = true;
    modes_.cursorVisible = true;
    modes_.applicationCursor = false;
    modes_.applicationKeypad = false;
    top_ = 0;
    bottom_ = rows_ - 1;
    pen_ = {};
    link_ = 0;
    charsets_ = {};
    gl_ = 0;
    savedMain_ = {};
    savedAlt_ = {};
    pendingWrap_ = false;
}

// Records whether the alternate screen was showing before active_ is reset. Both buffers, cursor,
// margins, tab stops, modes and colours go back to their initial or configured values.
void Terminal::hardReset() {
    bool wasAlternate = isAlternateScreen();
    pen_ = {};
    link_ = 0;
    main_.clearAll(Cell{});
    alt_.clearAll(Cell{});
    active_ = &main_;
    col_ = 0;
    row_ = 0;
    pendingWrap_ = false;
    hasLast_ = false;
    repeatChar_ = 0;
    top_ = 0;
    bottom_ = rows_ - 1;
    resetTabStops();
    charsets_ = {};
    gl_ = 0;
    savedMain_ = {};
    savedAlt_ = {};
    modes_ = {};
    following_ = true;
    palette_ = configuredPalette_;
    foreground_ = configuredForeground_;
    background_ = configuredBackground_;
    cursorColor_ = configuredCursor_;
    setCursorStyleFromProgram(configuredCursorStyle_);
    if (wasAlternate && delegate_ != nullptr) {
        delegate_->alternateScreenChanged(false);
    }
}

} // namespace welmo::term
