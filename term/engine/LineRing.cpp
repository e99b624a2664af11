/*
 * Keeps scrollback and screen lines in one vector used as a ring: start_ is the slot of buffer
 * index 0, count_ the number of lines held, and slot() wraps an index past the vector's end back
 * to its start. The last rows_ lines are the screen, found through screenTop(). appendLine() grows
 * the vector until capacity_ (scrollback plus rows) and then recycles the oldest slot, counting it
 * in dropped_; resize() and setMaxScrollback() move every line out into a plain vector and
 * rebuild() puts them back with start_ at 0. Every fresh or blanked line takes the next id from
 * the counter at nextId_.
 */
#include "term/engine/LineRing.hpp"

#include <algorithm>
#include <utility>

namespace welmo::term {

LineRing::LineRing(int cols, int rows, size_t maxScrollback, const GraphemeTable* graphemes, LineId* nextId,
                   const Cell& fill)
    : cols_(cols), rows_(rows), maxScrollback_(maxScrollback), graphemes_(graphemes), nextId_(nextId) {
    // capacity_ must be set before clearAll(), whose appendLine() calls compare against it.
    capacity_ = maxScrollback_ + size_t(rows_);
    clearAll(fill);
}

Line& LineRing::appendLine(const Cell& fill) {
    size_t s;
    // Slots left allocated past the current lines, as after clearAll() or clearScrollback(), are
    // reused first.
    if (count_ < slots_.size()) {
        s = slot(count_);
        ++count_;
    } else if (count_ < capacity_) {
        // The vector grows at its end, which must also be the ring's end: rotating puts index 0 in
        // slot 0 so emplace_back lands after the newest line. Example: 4 slots with start_ 2 are
        // reordered as slots 2, 3, 0, 1.
        if (start_ != 0) {
            std::rotate(slots_.begin(), slots_.begin() + long(start_), slots_.end());
            start_ = 0;
        }
        slots_.emplace_back();
        s = count_++;
    } else {
        // Full: the oldest line's slot becomes the newest and start_ moves one on.
        s = start_;
        start_ = slot(1);
        ++dropped_;
    }
    // A new id for every line handed out, so marks held on a recycled line's old id no longer
    // match it.
    slots_[s].reset(++*nextId_, cols_, fill, graphemes_);
    return slots_[s];
}

void LineRing::scrollUp(int top, int bottom, int n, const Cell& fill, bool keep) {
    if (top < 0 || bottom >= rows_ || top > bottom || n <= 0) {
        return;
    }
    int height = bottom - top + 1;
    n = std::min(n, height);
    // With no scrollback capacity_ equals rows_, so appendLine() recycles the top screen row
    // itself. Example with 24 rows and bottom 19: the new line arrives as row 23 and the swaps
    // carry it up to row 19, rows 20 to 23 keeping their lines.
    if (top == 0 && (keep || maxScrollback_ == 0)) {
        for (int i = 0; i < n; ++i) {
            appendLine(fill);
            // The whole screen moved up; lines below the region go back down one row.
            for (int r = rows_ - 1; r > bottom; --r) {
                std::swap(row(r), row(r - 1));
            }
        }
        return;
    }
    // A region scrolled by its whole height only needs blank lines with new ids.
    if (n == height) {
        for (int r = top; r <= bottom; ++r) {
            renewRow(r, fill);
        }
        return;
    }
    // Otherwise the region rotates one step at a time: the top line is moved to the bottom and
    // reset there, its cell buffer reused for the new blank line.
    for (int i = 0; i < n; ++i) {
        Line out = std::move(row(top));
        for (int r = top; r < bottom; ++r) {
            row(r) = std::move(row(r + 1));
        }
        row(bottom) = std::move(out);
        row(bottom).reset(++*nextId_, cols_, fill, graphemes_);
    }
}

void LineRing::scrollDown(int top, int bottom, int n, const Cell& fill) {
    if (top < 0 || bottom >= rows_ || top > bottom || n <= 0) {
        return;
    }
    int height = bottom - top + 1;
    n = std::min(n, height);
    if (n == height) {
        for (int r = top; r <= bottom; ++r) {
            renewRow(r, fill);
        }
        return;
    }
    // The mirror of scrollUp(): the bottom line moves to the top and is reset; lines scrolled down
    // never reach the scrollback.
    for (int i = 0; i < n; ++i) {
        Line out = std::move(row(bottom));
        for (int r = bottom; r > top; --r) {
            row(r) = std::move(row(r - 1));
        }
        row(top) = std::move(out);
        row(top).reset(++*nextId_, cols_, fill, graphemes_);
    }
}

void LineRing::renewRow(int r, const Cell& fill) {
    row(r).reset(++*nextId_, cols_, fill, graphemes_);
}

void LineRing::clearScrollback() {
    // Moving start_ to the screen's first slot drops every line above it; the slots stay allocated
    // for appendLine() to reuse, and dropped_ grows so callers can follow their indices.
    size_t gone = screenTop();
    start_ = slot(gone);
    count_ -= gone;
    dropped_ += gone;
}

void LineRing::clearAll(const Cell& fill) {
    // Every line counts as dropped; appendLine() then reuses the slots for rows_ blank lines with
    // new ids.
    dropped_ += count_;
    start_ = 0;
    count_ = 0;
    for (int r = 0; r < rows_; ++r) {
        appendLine(fill);
    }
}

void LineRing::setMaxScrollback(size_t lines, const Cell& fill) {
    if (lines == maxScrollback_) {
        return;
    }
    std::vector<Line> all;
    all.reserve(count_);
    // Lines go out in buffer order and rebuild() keeps the newest that fit. Example: 100 lines, 24
    // rows and a new limit of 50 drop the 26 oldest.
    for (size_t i = 0; i < count_; ++i) {
        all.push_back(std::move(at(i)));
    }
    maxScrollback_ = lines;
    rebuild(std::move(all), fill);
}

int LineRing::resize(int cols, int rows, int cursorRow, const Cell& fill) {
    std::vector<Line> all;
    all.reserve(count_ + size_t(std::max(0, rows - rows_)));
    for (size_t i = 0; i < count_; ++i) {
        all.push_back(std::move(at(i)));
    }
    if (rows < rows_) {
        // Rows below the cursor go first; the rest leave through the top into the scrollback.
        int drop = std::min(rows_ - rows, rows_ - 1 - cursorRow);
        all.resize(all.size() - size_t(std::max(drop, 0)));
        cursorRow -= rows_ - rows - std::max(drop, 0);
    } else if (rows > rows_) {
        size_t scrollback = all.size() - size_t(rows_);
        // Growing pulls lines back from the scrollback first, moving the cursor down by as many,
        // then adds blank lines: 24 to 30 rows with 2 scrollback lines pulls 2 and adds 4.
        int pull = int(std::min(size_t(rows - rows_), maxScrollback_ > 0 ? scrollback : 0));
        cursorRow += pull;
        for (int i = pull; i < rows - rows_; ++i) {
            Line line;
            line.reset(++*nextId_, cols, fill, graphemes_);
            all.push_back(std::move(line));
        }
    }
    if (maxScrollback_ == 0 && all.size() > size_t(rows)) {
        // Without scrollback the lines above the new screen are simply gone.
        size_t extra = all.size() - size_t(rows);
        all.erase(all.begin(), all.begin() + long(extra));
        dropped_ += extra;
    }
    cols_ = cols;
    rows_ = rows;
    // Only lines on the new screen take the new width; scrollback lines keep theirs.
    for (size_t i = all.size() - size_t(rows); i < all.size(); ++i) {
        all[i].resize(cols, fill);
    }
    rebuild(std::move(all), fill);
    return std::clamp(cursorRow, 0, rows - 1);
}

void LineRing::rebuild(std::vector<Line>&& lines, const Cell& fill) {
    // Keeps the newest capacity_ lines, counting the rest as dropped, and tops up with blank lines
    // until the screen has rows_ of them.
    capacity_ = maxScrollback_ + size_t(rows_);
    size_t skip = lines.size() > capacity_ ? lines.size() - capacity_ : 0;
    dropped_ += skip;
    std::vector<Line> slots;
    slots.reserve(lines.size() - skip);
    for (size_t i = skip; i < lines.size(); ++i) {
        slots.push_back(std::move(lines[i]));
    }
    count_ = slots.size();
    slots_ = std::move(slots);
    start_ = 0;
    while (count_ < size_t(rows_)) {
        appendLine(fill);
    }
}

} // namespace welmo::term
