// Scrolling, erasing, inserting and deleting, the buffers, resizing and the reset.
#include "term/engine/Screen.hpp"

#include <algorithm>

namespace welmo::term {

void Screen::index() {
    pendingWrap_ = false;
    // The screen scrolls only when the cursor is on the bottom margin. Below the region the cursor
    // moves down until the last row and stops there.
    if (row_ == bottom_) {
        scrollUp(1);
    } else if (row_ < rows_ - 1) {
        ++row_;
    }
}

void Screen::reverseIndex() {
    pendingWrap_ = false;
    // Mirrors index(): on the top margin the region scrolls down, and above the region the cursor
    // stops at row 0.
    if (row_ == top_) {
        scrollDown(1);
    } else if (row_ > 0) {
        --row_;
    }
}

void Screen::scrollUp(int n) {
    // Only the main screen sends lines that leave the top of the region to its scrollback.
    active_->scrollUp(top_, bottom_, n, blank(), !isAlternate());
}

void Screen::scrollDown(int n) {
    active_->scrollDown(top_, bottom_, n, blank());
}

void Screen::eraseInDisplay(int mode) {
    Cell fill = blank();
    switch (mode) {
    case 0:
        row(row_).erase(col_, cols_, fill);
        for (int r = row_ + 1; r < rows_; ++r) {
            row(r).erase(0, cols_, fill);
            // Fully erased rows lose their wrap flag, so search and selection no longer join them
            // to the next row.
            row(r).setWrapped(false);
        }
        break;
    case 1:
        for (int r = 0; r < row_; ++r) {
            row(r).erase(0, cols_, fill);
            row(r).setWrapped(false);
        }
        // Erases up to and including the cursor column; the cursor row keeps its wrap flag because
        // its end is untouched.
        row(row_).erase(0, col_ + 1, fill);
        break;
    case 2:
        // The screen's lines are gone: marks kept on them must not find them again.
        active_->clearScreen(fill);
        break;
    case 3:
        active_->clearScrollback();
        break;
    default:
        break;
    }
    pendingWrap_ = false;
}

void Screen::eraseInLine(int mode) {
    Line& line = row(row_);
    Cell fill = blank();
    switch (mode) {
    case 0:
        line.erase(col_, cols_, fill);
        // Erasing to the end of the line removes the content that wrapped, so the flag goes with
        // it.
        line.setWrapped(false);
        break;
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

void Screen::eraseCharacters(int n) {
    row(row_).erase(col_, col_ + n, blank());
    pendingWrap_ = false;
}

void Screen::insertCharacters(int n) {
    row(row_).insertCells(col_, n, blank());
    pendingWrap_ = false;
}

void Screen::deleteCharacters(int n) {
    row(row_).deleteCells(col_, n, blank());
    pendingWrap_ = false;
}

void Screen::insertLines(int n) {
    if (row_ < top_ || row_ > bottom_) {
        return;
    }
    // Inserted blank lines push the rows from the cursor downward; rows pushed past the bottom
    // margin are lost.
    active_->scrollDown(row_, bottom_, n, blank());
    col_ = 0;
    pendingWrap_ = false;
}

void Screen::deleteLines(int n) {
    if (row_ < top_ || row_ > bottom_) {
        return;
    }
    // Deleted lines never go to the scrollback, even when the cursor is on row 0.
    active_->scrollUp(row_, bottom_, n, blank(), false);
    col_ = 0;
    pendingWrap_ = false;
}

void Screen::alignmentTest() {
    resetMargins();
    Cell e;
    e.code = U'E';
    for (int r = 0; r < rows_; ++r) {
        row(r).fill(e);
    }
    moveTo(0, 0);
}

void Screen::useAlternate(bool on) {
    if (on == isAlternate()) {
        return;
    }
    if (on && !alt_) {
        // The alternate buffer is created on first use, with no scrollback and the shared grapheme
        // table and line id counter, so ids stay unique across both buffers. Switching away and
        // back keeps its content.
        alt_ = std::make_unique<ScreenBuffer>(cols_, rows_, 0, &graphemes_, &nextLineId_, Cell{});
    }
    active_ = on ? alt_.get() : &main_;
    pendingWrap_ = false;
}

void Screen::clearAlternate() {
    if (alt_) {
        alt_->clearAll(blank());
    }
    if (isAlternate()) {
        pendingWrap_ = false; // as clearing the screen does
    }
}

void Screen::setScrollbackLimit(size_t lines) {
    main_.setScrollbackLimit(lines);
}

bool Screen::resize(int cols, int rows) {
    cols = std::clamp(cols, 1, kMaxColumns);
    rows = std::clamp(rows, 1, kMaxRows);
    if (cols == cols_ && rows == rows_) {
        return false;
    }
    Cell fill;
    int oldCols = cols_;
    bool alternate = isAlternate();
    // While the alternate screen is active, row_ belongs to it, so the main buffer is resized
    // around the saved main cursor row; an inactive alternate buffer uses row 0.
    int mainRow = main_.resize(cols, rows, alternate ? savedMain_.row : row_, fill);
    int altRow = alt_ ? alt_->resize(cols, rows, alternate ? row_ : 0, fill) : 0;
    if (alternate) {
        row_ = altRow;
        savedMain_.row = mainRow;
    } else {
        row_ = mainRow;
    }
    cols_ = cols;
    rows_ = rows;
    col_ = std::min(col_, cols_ - 1);
    pendingWrap_ = false;
    resetMargins();
    // New columns get the default stops; the old ones keep theirs.
    std::vector<uint64_t> old = std::move(tabStops_);
    resetTabStops();
    for (int c = 0; c < std::min(oldCols, cols_); ++c) {
        // Tab stops are a bitset holding 64 columns per word: column 70 is bit 6 of word 1. Only
        // columns present both before and after the resize keep their old state.
        setTabStopAt(c, (old[size_t(c) / 64] >> (c % 64) & 1) != 0);
    }
    for (SavedCursor* s : {&savedMain_, &savedAlt_}) {
        s->col = std::min(s->col, cols_ - 1);
        s->row = std::min(s->row, rows_ - 1);
    }
    return true;
}

void Screen::reset() {
    pen_ = {};
    link_ = 0;
    main_.clearAll(Cell{});
    // The alternate buffer is destroyed rather than cleared; useAlternate() builds a fresh one
    // when it is next entered.
    alt_.reset();
    active_ = &main_;
    col_ = 0;
    row_ = 0;
    pendingWrap_ = false;
    resetMargins();
    resetTabStops();
    resetSavedCursors();
    following_ = true;
    // No cell refers to a cluster or a link any more.
    graphemes_.clear();
    links_.clear();
    clusterRetryAfter_ = 0;
    linkRetryAfter_ = 0;
}

} // namespace welmo::term
