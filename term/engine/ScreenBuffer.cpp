/*
 * Holds the screen rows in a ring addressed through slot(). Every access through row() first
 * applies any pending whole-screen clear, so edits and reads see settled content. Fresh line ids
 * come from the counter behind nextId_, which the constructor, renew(), clearScreen() and resize()
 * all draw from. Lines leaving the top pass through retire(), which either feeds the scrollback or
 * only counts them in dropped_. Scrollback lines are read back through a four-entry decode cache
 * that clearScrollback() and resize() empty.
 */
#include "term/engine/ScreenBuffer.hpp"

#include <algorithm>
#include <utility>

namespace welmo::term {

ScreenBuffer::ScreenBuffer(int cols, int rows, size_t scrollbackLimit, const GraphemeTable* graphemes,
                           LineId* nextId, const Cell& fill)
    : cols_(cols), rows_(rows), scrollback_(scrollbackLimit), graphemes_(graphemes), nextId_(nextId) {
    // With clears_ and every clearedIn_ entry at 0, no slot owes a clear, so each row keeps the id
    // renew() gives it here.
    lines_.resize(size_t(rows_));
    clearedIn_.assign(lines_.size(), 0);
    for (Line& line : lines_) {
        renew(line, fill);
    }
}

void ScreenBuffer::settle(size_t s) const {
    size_t n = lines_.size();
    // Recovers the row this slot held when the clear was recorded, so ids still run top to bottom
    // after the ring has turned: with 4 slots and clearedStart_ 2, slot 3 was row (3 + 4 - 2) % 4
    // = 1 and gets clearedFirstId_ + 1.
    size_t r = (s + n - clearedStart_) % n;
    lines_[s].reset(clearedFirstId_ + r, cols_, clearedFill_, graphemes_);
    clearedIn_[s] = clears_;
}

void ScreenBuffer::settleAll() const {
    for (size_t s = 0; s < lines_.size(); ++s) {
        settled(s);
    }
}

void ScreenBuffer::clearScreen(const Cell& fill) {
    ++clears_;
    clearedFill_ = fill;
    // Reserves a block of one id per row, starting after the counter's current value. No slot is
    // touched here; each one settles on its next access, because its clearedIn_ entry now lags
    // clears_.
    clearedFirstId_ = *nextId_ + 1;
    *nextId_ += size_t(rows_);
    clearedStart_ = start_;
}

void ScreenBuffer::renew(Line& line, const Cell& fill) {
    line.reset(++*nextId_, cols_, fill, graphemes_);
}

void ScreenBuffer::forgetDecoded() const {
    decodedSequence_.fill(0);
}

const Line* ScreenBuffer::line(size_t index) const {
    if (index >= size()) {
        return nullptr;
    }
    size_t top = screenTop();
    if (index >= top) {
        return &row(int(index - top));
    }
    // Scrollback lines are cached by sequence number plus one, so an empty entry, which holds 0,
    // never matches.
    uint64_t key = scrollback_.firstSequence() + index + 1;
    for (size_t i = 0; i < kDecoded; ++i) {
        if (decodedSequence_[i] == key) {
            return &decoded_[i];
        }
    }
    // On a miss, the entry chosen round-robin is overwritten, which invalidates any pointer
    // earlier returned for it.
    size_t i = nextDecoded_;
    nextDecoded_ = (nextDecoded_ + 1) % kDecoded;
    scrollback_.read(index, decoded_[i], graphemes_);
    decodedSequence_[i] = key;
    return &decoded_[i];
}

std::optional<size_t> ScreenBuffer::find(LineId id) const {
    // Screen rows are settled by row() before their ids are compared, so ids handed out by a
    // pending clear are found and the cleared ones are not.
    for (int r = 0; r < rows_; ++r) {
        if (row(r).id() == id) {
            return screenTop() + size_t(r);
        }
    }
    return scrollback_.find(id);
}

void ScreenBuffer::retire(const Line& line) {
    // With no scrollback the line is discarded but still counted, so dropped_ keeps tracking how
    // far buffer indices have shifted.
    if (scrollback_.limit() > 0) {
        dropped_ += scrollback_.push(line);
    } else {
        ++dropped_;
    }
}

void ScreenBuffer::rotateUp(int top, int bottom, int n) {
    auto reverse = [this](int a, int b) {
        for (int i = a, j = b - 1; i < j; ++i, --j) {
            std::swap(row(i), row(j));
        }
    };
    // Three reversals rotate the range in place: for rows 0 to 4 and n = 2, the order 0 1 2 3 4
    // becomes 1 0 4 3 2 and then 2 3 4 0 1.
    reverse(top, top + n);
    reverse(top + n, bottom + 1);
    reverse(top, bottom + 1);
}

void ScreenBuffer::scrollUp(int top, int bottom, int n, const Cell& fill, bool keep) {
    if (top < 0 || bottom >= rows_ || top > bottom || n <= 0) {
        return;
    }
    int height = bottom - top + 1;
    n = std::min(n, height);
    // Leaving rows are retired before they are overwritten; on a buffer with no scrollback they
    // are counted as dropped even without keep.
    if (top == 0 && (keep || scrollback_.limit() == 0)) {
        for (int i = 0; i < n; ++i) {
            retire(row(i));
        }
    }
    if (top == 0 && bottom == rows_ - 1) {
        // Scrolling the whole screen only moves the ring start: the n old top rows become the
        // bottom n rows, which the loop below renews.
        start_ = slot(n);
    } else if (n < height) {
        rotateUp(top, bottom, n);
    }
    for (int r = bottom - n + 1; r <= bottom; ++r) {
        renew(row(r), fill);
    }
}

void ScreenBuffer::scrollDown(int top, int bottom, int n, const Cell& fill) {
    if (top < 0 || bottom >= rows_ || top > bottom || n <= 0) {
        return;
    }
    int height = bottom - top + 1;
    n = std::min(n, height);
    if (n < height) {
        // Rotating by height - n brings the bottom n rows to the top of the region, where they are
        // renewed; for height 5 and n = 2 the order becomes 3 4 0 1 2.
        rotateUp(top, bottom, height - n);
    }
    for (int r = top; r < top + n; ++r) {
        renew(row(r), fill);
    }
}

void ScreenBuffer::clearScrollback() {
    dropped_ += scrollback_.clear();
    forgetDecoded();
}

void ScreenBuffer::clearAll(const Cell& fill) {
    clearScrollback();
    // clearScreen() counts nothing, so the screen rows leaving here are added to dropped_
    // directly.
    dropped_ += size_t(rows_);
    clearScreen(fill);
}

void ScreenBuffer::setScrollbackLimit(size_t lines) {
    dropped_ += scrollback_.setLimit(lines);
}

int ScreenBuffer::resize(int cols, int rows, int cursorRow, const Cell& fill) {
    // Pending clears must be applied first, because clearedIn_ is reset to clears_ below and a row
    // still owing a clear would keep its old content.
    settleAll();
    std::vector<Line> next;
    next.reserve(size_t(rows));
    if (rows < rows_) {
        // Rows below the cursor go first; the rest leave through the top into the scrollback.
        int drop = std::max(0, std::min(rows_ - rows, rows_ - 1 - cursorRow));
        // With 10 rows shrinking to 6 and the cursor on row 7, drop = min(4, 2) = 2 and leave = 2.
        // Rows 0 and 1 are retired, rows 2 to 7 stay, and the cursor moves to row 5. Rows 8 and 9
        // are discarded uncounted.
        int leave = rows_ - rows - drop;
        for (int r = 0; r < leave; ++r) {
            retire(row(r));
        }
        for (int r = leave; r < leave + rows; ++r) {
            next.push_back(std::move(row(r)));
        }
        cursorRow -= leave;
    } else {
        int pull = int(std::min(size_t(rows - rows_), scrollback_.limit() > 0 ? scrollback_.size() : 0));
        next.resize(size_t(pull));
        // popBack() gives the newest line first, so filling from the back keeps the pulled lines
        // in their order above the old rows.
        for (int i = pull - 1; i >= 0; --i) {
            scrollback_.popBack(next[size_t(i)], graphemes_);
        }
        for (int r = 0; r < rows_; ++r) {
            next.push_back(std::move(row(r)));
        }
        for (int i = pull; i < rows - rows_; ++i) {
            next.emplace_back();
            next.back().reset(++*nextId_, cols, fill, graphemes_);
        }
        cursorRow += pull;
    }
    cols_ = cols;
    rows_ = rows;
    for (Line& line : next) {
        line.resize(cols, fill);
    }
    lines_ = std::move(next);
    clearedIn_.assign(lines_.size(), clears_);
    // next is already in top-to-bottom order, so the ring restarts at slot 0; the decode cache is
    // flushed because scrollback indices changed.
    start_ = 0;
    forgetDecoded();
    return std::clamp(cursorRow, 0, rows - 1);
}

size_t ScreenBuffer::memoryUsage() const {
    // Counts vector capacity rather than size, plus each line's own storage, including the decode
    // cache entries.
    size_t total = lines_.capacity() * sizeof(Line) + clearedIn_.capacity() * sizeof(uint64_t) +
                   scrollback_.memoryUsage();
    for (const Line& line : lines_) {
        total += line.memoryUsage();
    }
    for (const Line& line : decoded_) {
        total += line.memoryUsage();
    }
    return total;
}

} // namespace welmo::term
