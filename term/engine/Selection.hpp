#pragma once
// Positions in the buffer, the search options and the selection model that views build on.

#include <compare>
#include <cstddef>
#include <cstdint>

namespace welmo::term {

// A cell of the active buffer: its buffer index (0 = oldest line kept) and column.
struct BufferPoint {
    size_t row = 0;
    int col = 0;
    friend auto operator<=>(const BufferPoint&, const BufferPoint&) = default;
};

// A cell held by line number: the lines ever dropped off the buffer's top plus the buffer index.
// It stays on its text while output scrolls the buffer.
struct LinePoint {
    uint64_t line = 0;
    int col = 0;
    friend auto operator<=>(const LinePoint&, const LinePoint&) = default;
};

enum class SearchDirection : uint8_t { Forward, Backward };

struct SearchOptions {
    SearchDirection direction = SearchDirection::Forward;
    bool ignoreCase = false;
};

// The cells a match covers, both ends included; they lie on different rows when the text wrapped.
struct SearchHit {
    BufferPoint first;
    BufferPoint last;
};

enum class SelectionMode : uint8_t {
    Character, // from the anchor cell to the head cell
    Word,      // widened to whole words at both ends
    Line,      // widened to whole lines (a wrapped line with its continuation)
    Block,     // the rectangle between the two cells
};

// What the user selects: where the press was (anchor), where the pointer is now (head), and how.
class Selection {
  public:
    Selection() = default;
    Selection(SelectionMode mode, LinePoint anchor)
        : mode_(mode), anchor_(anchor), head_(anchor), active_(true) {}

    void extend(LinePoint head) { head_ = head; }
    void clear() { active_ = false; }
    bool empty() const { return !active_; }
    SelectionMode mode() const { return mode_; }
    LinePoint anchor() const { return anchor_; }
    LinePoint head() const { return head_; }

  private:
    SelectionMode mode_ = SelectionMode::Character;
    LinePoint anchor_;
    LinePoint head_;
    bool active_ = false;
};

// A selection resolved against the buffer: words and lines widened, both ends included, in order.
struct SelectionSpan {
    SelectionMode mode = SelectionMode::Character;
    BufferPoint first;
    BufferPoint last;

    bool contains(size_t row, int col) const {
        if (mode == SelectionMode::Block) {
            return row >= first.row && row <= last.row && col >= first.col && col <= last.col;
        }
        BufferPoint p{row, col};
        return p >= first && p <= last;
    }
};

} // namespace welmo::term
