/*
 * Reads and edits one terminal line whose cells are stored only up to the last one that differs
 * from the tail cell. Reads go through cell(), which answers the tail for any column past the
 * stored ones, so text() and appendCellText() never need the line stored in full. Edits first
 * store the columns they touch with extend(), span() or grow(), blank the halves of any wide
 * character they cut, and end with trim() so trailing cells equal to the tail are dropped again. A
 * cell with the cluster bit set names an entry in the grapheme table instead of holding one code
 * point.
 */
#include "term/engine/Line.hpp"

#include <algorithm>

namespace welmo::term {

void Line::appendCellText(int col, std::string& out) const {
    const Cell& c = cell(col);
    // Width 0 marks the second half of a wide character, whose text belongs to the first half;
    // code 0 is a cell never written. Neither adds anything.
    if (c.width == 0 || c.code == 0) {
        return;
    }
    if (!c.isCluster()) {
        appendUtf8(out, c.code);
        return;
    }
    // Without a grapheme table a cluster cell adds nothing; with one, the cluster bit is masked
    // off to get the table key and each code point of the cluster is appended in turn.
    if (graphemes_ != nullptr) {
        for (char32_t cp : graphemes_->get(c.code & ~Cell::kClusterBit)) {
            appendUtf8(out, cp);
        }
    }
}

std::string Line::cellText(int col) const {
    std::string out;
    appendCellText(col, out);
    return out;
}

std::string Line::text(int from, int to, bool trimTrailing) const {
    // Clamping keeps 0 <= from <= to <= cellCount(): text(-3, 500) on an 80-column line reads
    // columns 0 to 80.
    from = std::clamp(from, 0, cellCount());
    to = std::clamp(to, from, cellCount());
    if (trimTrailing) {
        auto blank = [](const Cell& c) { return c.code == 0 || c.code == U' '; };
        // When the range reaches into a blank tail, all of the tail is cut at once, so the loop
        // below steps back only through stored cells.
        if (to > storedCount() && blank(tail_)) {
            to = std::max(from, storedCount());
        }
        while (to > from && blank(cell(to - 1))) {
            --to;
        }
    }
    std::string out;
    // Only a lower bound: non-ASCII cells append more than one byte each.
    out.reserve(size_t(to - from));
    for (int i = from; i < to; ++i) {
        const Cell& c = cell(i);
        if (c.width == 0) {
            continue;
        }
        if (c.code == 0) {
            out.push_back(' ');
        } else if (c.code < 0x80) {
            out.push_back(char(c.code));
        } else {
            appendCellText(i, out);
        }
    }
    return out;
}

void Line::reserveFor(size_t n) {
    // For example capacity 10 and n 11 reserve 20 on an 80-column line, but only 16 on a 16-column
    // line.
    if (cells_.capacity() < n) {
        // Grow as a vector would, but never past the line's width.
        cells_.reserve(std::min(size_t(cols_), std::max(n, 2 * cells_.capacity())));
    }
}

void Line::extend(size_t n) {
    size_t old = cells_.size();
    // Never shrinks: a line already storing n or more columns is left as it is.
    if (old >= n) {
        return;
    }
    reserveFor(n);
    cells_.resize(n); // the new cells are left unset and filled here

    // The new columns take the tail, so what cell() answers for them is unchanged.
    std::fill(cells_.begin() + long(old), cells_.end(), tail_);
}

// The caller writes straight into the stored cells; trim() is what later drops any that end up
// equal to the tail.
Cell* Line::span(int from, int to) {
    extend(size_t(to));
    return cells_.data() + from;
}

Cell* Line::grow(int from, int to) {
    size_t old = cells_.size();
    // A line kept on the screen mostly has the room already: no call to find that out.
    if (cells_.capacity() < size_t(to)) {
        reserveFor(size_t(to));
    }
    // Cells from `from` on are the caller's to write; only the gap before them takes the tail.
    cells_.resize(size_t(to));
    // Example: with 5 stored cells, grow(8, 12) stores 12, gives columns 5 to 7 the tail and
    // leaves 8 to 11 to the caller; grow(3, 12) fills nothing.
    if (old < size_t(from)) {
        std::fill(cells_.begin() + long(old), cells_.begin() + from, tail_);
    }
    return cells_.data() + from;
}

void Line::reset(LineId id, int cols, const Cell& fill, const GraphemeTable* graphemes) {
    id_ = id;
    wrapped_ = false;
    graphemes_ = graphemes;
    cols_ = cols;
    cells_.clear();
    // The buffer is kept for reuse unless it holds more than the new width, in which case swapping
    // with an empty vector frees it.
    if (cells_.capacity() > size_t(cols)) {
        CellVector().swap(cells_);
    }
    tail_ = fill;
}

void Line::assign(LineId id, int cols, bool wrapped, const Cell& tail, const GraphemeTable* graphemes) {
    id_ = id;
    cols_ = cols;
    wrapped_ = wrapped;
    tail_ = tail;
    graphemes_ = graphemes;
    // clear() keeps the capacity, so the caller can refill storage() without allocating.
    cells_.clear();
}

// Example: stored [A, B, tail, tail] becomes [A, B].
void Line::trim() {
    while (!cells_.empty() && cells_.back() == tail_) {
        cells_.pop_back();
    }
}

void Line::resize(int cols, const Cell& fill) {
    if (size_t(cols) < cells_.size()) {
        cells_.resize(size_t(cols));
        // The cut may leave the first half of a wide character in the last column without its
        // second half; it becomes a blank.
        if (cols > 0 && cells_.back().width == 2) {
            cells_.back() = fill;
        }
    }
    if (cells_.capacity() > size_t(cols)) {
        // A narrower line gives its memory back.
        CellVector(cells_.begin(), cells_.end()).swap(cells_);
    }
    // The old width is stored with the old tail before the tail changes, so those columns keep
    // their look and only columns past the old width read the new fill.
    if (cols > cols_ && !(tail_ == fill)) {
        // New columns are blank, whatever the old tail was.
        extend(size_t(cols_));
        tail_ = fill;
    }
    cols_ = cols;
    trim();
}

// Clearing the stored cells and setting the tail turns every column into c without touching each
// one.
void Line::fill(const Cell& c) {
    cells_.clear();
    tail_ = c;
}

void Line::splitStoredWideAt(int col, int width, const Cell& fill) {
    int n = cellCount();
    // A second half at col means the write starts inside a wide character, so both halves become
    // fill; the same test at col + width catches a write that ends on a first half. Example: a
    // wide character at 4 and 5, written at col 5, loses both cells.
    if (col > 0 && col < n && cell(col).width == 0) {
        at(col - 1) = fill;
        at(col) = fill;
    }
    int end = col + width;
    if (end > 0 && end < n && cell(end).width == 0) {
        at(end) = fill;
        at(end - 1) = fill;
    }
}

void Line::erase(int from, int to, const Cell& fill) {
    from = std::clamp(from, 0, cellCount());
    to = std::clamp(to, from, cellCount());
    if (from == to) {
        return;
    }
    splitWideAt(from, to - from, fill);
    if (to == cellCount()) {
        // Erasing to the end only moves where the tail starts.
        if (size_t(from) < cells_.size()) {
            cells_.resize(size_t(from));
        } else if (!(tail_ == fill)) {
            extend(size_t(from));
        }
        tail_ = fill;
        trim();
        return;
    }
    // Erasing inside the tail with the tail itself changes nothing.
    if (size_t(from) >= cells_.size() && fill == tail_) {
        return;
    }
    Cell* p = span(from, to);
    std::fill(p, p + (to - from), fill);
}

void Line::insertCells(int col, int n, const Cell& fill) {
    int count = cellCount();
    if (col < 0 || col >= count || n <= 0) {
        return;
    }
    n = std::min(n, count - col);
    if (size_t(col) >= cells_.size() && fill == tail_) {
        return; // blanks pushed into blanks
    }
    splitWideAt(col, 0, fill);
    // Stored cells move right by n; whatever passes the last column is gone.
    int target = std::min(count, std::max(storedCount(), col) + n);
    extend(size_t(target));
    std::move_backward(cells_.begin() + col, cells_.begin() + (target - n), cells_.begin() + target);
    std::fill(cells_.begin() + col, cells_.begin() + col + n, fill);
    // A wide character pushed to the right edge has lost its second half, so its first half is
    // blanked.
    if (target == count && cells_.back().width == 2) {
        cells_.back() = fill;
    }
    trim();
}

void Line::deleteCells(int col, int n, const Cell& fill) {
    int count = cellCount();
    if (col < 0 || col >= count || n <= 0) {
        return;
    }
    n = std::min(n, count - col);
    if (size_t(col) >= cells_.size() && fill == tail_) {
        return;
    }
    splitWideAt(col, n, fill);
    if (fill == tail_) {
        // The tail moves in from the right as it is: only stored cells shift.
        if (size_t(col + n) >= cells_.size()) {
            // Deleting through the end of the stored cells only cuts them back to col.
            cells_.resize(std::min(cells_.size(), size_t(col)));
        } else {
            cells_.erase(cells_.begin() + col, cells_.begin() + col + n);
        }
    } else {
        // With a different fill the columns entering from the right edge are fill, so the whole
        // line is stored, the rest moves left by n and the last n columns are set.
        extend(size_t(count));
        std::move(cells_.begin() + col + n, cells_.end(), cells_.begin() + col);
        std::fill(cells_.end() - n, cells_.end(), fill);
    }
    // A second half landing at col has lost its first half, so it becomes fill.
    if (size_t(col) < cells_.size() && cells_[size_t(col)].width == 0) {
        cells_[size_t(col)] = fill;
    }
    trim();
}

} // namespace welmo::term
