#pragma once
// One screen buffer: its rows and, for the main screen, the scrollback above them, addressed by
// buffer index (0 = oldest line kept). The rows are a ring, so scrolling the whole screen moves no
// line; scrolling a region or deleting lines in it moves each row of the region once, whatever the
// count. Clearing the whole screen is recorded once (the fill and a block of fresh line ids); each
// row takes it the first time it is touched, so a program that clears in a loop pays per row it
// then writes, not per row of the screen.

#include "term/engine/Line.hpp"
#include "term/engine/Scrollback.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace welmo::term {

class ScreenBuffer {
  public:
    ScreenBuffer(int cols, int rows, size_t scrollbackLimit, const GraphemeTable* graphemes, LineId* nextId,
                 const Cell& fill);

    size_t size() const { return scrollback_.size() + size_t(rows_); }
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    size_t scrollbackLimit() const { return scrollback_.limit(); }
    size_t screenTop() const { return scrollback_.size(); }
    // Lines ever dropped off the top, so that callers can follow a buffer index as lines leave.
    uint64_t dropped() const { return dropped_; }
    const Scrollback& scrollback() const { return scrollback_; }

    Line& row(int r) { return settled(slot(r)); }
    const Line& row(int r) const { return settled(slot(r)); }
    // Any line by buffer index, none past the last. A scrollback line is decoded into a small
    // cache: the pointer stays valid until the buffer changes or three more such lines are read.
    const Line* line(size_t index) const;
    bool isWrapped(size_t index) const {
        size_t top = screenTop();
        return index < top ? scrollback_.isWrapped(index) : row(int(index - top)).isWrapped();
    }
    // Where the line with this id is now.
    std::optional<size_t> find(LineId id) const;

    // Scrolls screen rows [top, bottom] up by n. With `keep` and a region that starts at the top,
    // the lines leaving it go to the scrollback.
    void scrollUp(int top, int bottom, int n, const Cell& fill, bool keep);
    void scrollDown(int top, int bottom, int n, const Cell& fill);
    // Gives every screen row a fresh id and blank cells: the old lines are gone for anyone holding
    // their ids.
    void clearScreen(const Cell& fill);
    void clearScrollback();
    void clearAll(const Cell& fill);
    void setScrollbackLimit(size_t lines);
    // New size; returns the cursor's new row (rows leave through the scrollback or come back from it).
    int resize(int cols, int rows, int cursorRow, const Cell& fill);

    size_t memoryUsage() const;

  private:
    size_t slot(int r) const {
        size_t s = start_ + size_t(r);
        return s >= lines_.size() ? s - lines_.size() : s;
    }
    // The row in slot s, after it took the last whole-screen clear.
    Line& settled(size_t s) const {
        if (clearedIn_[s] != clears_) {
            settle(s);
        }
        return lines_[s];
    }
    void settle(size_t s) const;
    void settleAll() const;
    void renew(Line& line, const Cell& fill);
    // The line leaves the top of the buffer: into the scrollback, or gone.
    void retire(const Line& line);
    // Rows [top, bottom] turn so that row top + n comes to the top.
    void rotateUp(int top, int bottom, int n);
    void forgetDecoded() const;

    // The screen's rows, a ring starting at start_; mutable as rows settle a clear when read.
    mutable std::vector<Line> lines_;
    size_t start_ = 0;
    // Whole-screen clears so far, the one each slot has taken, and the last one's fill, first line
    // id and ring start (row r then got id clearedFirstId_ + r).
    uint64_t clears_ = 0;
    mutable std::vector<uint64_t> clearedIn_;
    Cell clearedFill_;
    LineId clearedFirstId_ = 0;
    size_t clearedStart_ = 0;
    int cols_;
    int rows_;
    Scrollback scrollback_;
    uint64_t dropped_ = 0;
    const GraphemeTable* graphemes_;
    LineId* nextId_;

    static constexpr size_t kDecoded = 4;
    mutable std::array<Line, kDecoded> decoded_;
    mutable std::array<uint64_t, kDecoded> decodedSequence_{}; // sequence + 1; 0 for none
    mutable size_t nextDecoded_ = 0;
};

} // namespace welmo::term
