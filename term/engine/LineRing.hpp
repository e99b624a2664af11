#pragma once
// The lines of one screen buffer: scrollback followed by the screen, in a ring addressed by buffer
// index (0 = oldest line kept). Scrolling the whole screen recycles the oldest line in place, so a
// terminal that scrolls steadily allocates nothing.

#include "term/engine/Line.hpp"

#include <cstddef>
#include <vector>

namespace welmo::term {

class LineRing {
public:
    LineRing(int cols, int rows, size_t maxScrollback, const GraphemeTable* graphemes, LineId* nextId,
             const Cell& fill);

    size_t size() const { return count_; }
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    size_t maxScrollback() const { return maxScrollback_; }
    size_t screenTop() const { return count_ - size_t(rows_); }
    // Lines ever dropped off the top, so that callers can follow a buffer index as lines leave.
    uint64_t dropped() const { return dropped_; }

    Line& at(size_t index) { return slots_[slot(index)]; }
    const Line& at(size_t index) const { return slots_[slot(index)]; }
    Line& row(int r) { return at(screenTop() + size_t(r)); }
    const Line& row(int r) const { return at(screenTop() + size_t(r)); }

    // Scrolls screen rows [top, bottom] up by n. With `keep` and a region that starts at the top,
    // the lines leaving it go to the scrollback.
    void scrollUp(int top, int bottom, int n, const Cell& fill, bool keep);
    void scrollDown(int top, int bottom, int n, const Cell& fill);
    // Gives a screen row a fresh id and blank cells: the old line is gone for anyone holding its id.
    void renewRow(int r, const Cell& fill);
    void clearScrollback();
    void clearAll(const Cell& fill);
    void setMaxScrollback(size_t lines, const Cell& fill);
    // New size; returns the cursor's new row (rows leave through the scrollback or come back from it).
    int resize(int cols, int rows, int cursorRow, const Cell& fill);

private:
    size_t slot(size_t index) const {
        size_t s = start_ + index;
        return s >= slots_.size() ? s - slots_.size() : s;
    }
    Line& appendLine(const Cell& fill);
    void rebuild(std::vector<Line>&& lines, const Cell& fill);

    // Grows up to capacity_ as lines arrive, so a large scrollback costs nothing until used.
    std::vector<Line> slots_;
    size_t capacity_ = 0;
    size_t start_ = 0;
    size_t count_ = 0;
    int cols_;
    int rows_;
    size_t maxScrollback_;
    uint64_t dropped_ = 0;
    const GraphemeTable* graphemes_;
    LineId* nextId_;
};

} // namespace welmo::term
