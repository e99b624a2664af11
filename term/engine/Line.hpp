#pragma once
// One line of the buffer: its cells, whether it wrapped into the next line, and an id that stays
// with the line while it moves from screen to scrollback (views keep marks by it).
//
// Only the cells up to the last one that differs from the line's tail are stored; every later
// column holds the tail cell. A blank or erased line therefore costs no cells at any width, and
// erasing to the end of a line, whatever its colour, is a constant-time change.

#include "term/engine/Cell.hpp"
#include "term/engine/GraphemeTable.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace welmo::term {

using LineId = uint64_t;

// Grows a vector of cells without writing the new ones: every caller that grows a line writes
// each new cell itself, and a cell (trivially copyable) needs no constructor to exist.
template <class T> struct UnsetAllocator : std::allocator<T> {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    template <class U> struct rebind { using other = UnsetAllocator<U>; };
    UnsetAllocator() = default;
    template <class U> UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U> void construct(U*) noexcept {}
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using CellVector = std::vector<Cell, UnsetAllocator<Cell>>;

class Line {
  public:
    Line() = default;

    LineId id() const { return id_; }
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool w) { wrapped_ = w; }

    // The line's width in columns.
    int cellCount() const { return cols_; }
    const Cell& cell(int col) const { return size_t(col) < cells_.size() ? cells_[size_t(col)] : tail_; }
    // Columns from storedCount() on all hold tail().
    int storedCount() const { return int(cells_.size()); }
    const Cell* stored() const { return cells_.data(); }
    const Cell& tail() const { return tail_; }
    const GraphemeTable* graphemes() const { return graphemes_; }

    // The cell's grapheme as UTF-8; empty for a cell never written (NUL) and for a second half.
    std::string cellText(int col) const;
    void appendCellText(int col, std::string& out) const;
    // Text of the cells [from, to): NUL cells as spaces, second halves of wide characters skipped.
    std::string text(int from, int to, bool trimTrailing) const;
    std::string text(bool trimTrailing = true) const { return text(0, cellCount(), trimTrailing); }

    // Writable cells [from, to), stored from here on; `to` at most cellCount().
    Cell* span(int from, int to);
    Cell& at(int col) { return *span(col, col + 1); }
    // As span(), for a caller that overwrites every cell of [from, to).
    Cell* overwrite(int from, int to) {
        if (size_t(to) <= cells_.size()) {
            return cells_.data() + from;
        }
        return grow(from, to);
    }

    // Editing; `fill` is the blank cell that erased positions take (always one column wide).
    void reset(LineId id, int cols, const Cell& fill, const GraphemeTable* graphemes);
    void renew(LineId id) { id_ = id; }
    void resize(int cols, const Cell& fill);
    void erase(int from, int to, const Cell& fill);
    // Every column becomes `c` (one column wide); the id and the wrap flag stay.
    void fill(const Cell& c);
    void insertCells(int col, int n, const Cell& fill);
    void deleteCells(int col, int n, const Cell& fill);
    // Blanks the other half of any wide character cut by writing `width` cells at `col`.
    void splitWideAt(int col, int width, const Cell& fill) {
        // Past the stored cells every column is the tail, never half of a wide character.
        if (size_t(col) >= cells_.size() && tail_.width != 0) {
            return;
        }
        splitStoredWideAt(col, width, fill);
    }

    // Rebuilds the line from stored cells and a tail, as the scrollback hands lines back.
    void assign(LineId id, int cols, bool wrapped, const Cell& tail, const GraphemeTable* graphemes);
    CellVector& storage() { return cells_; }
    // Drops stored cells at the end that equal the tail.
    void trim();
    size_t memoryUsage() const { return cells_.capacity() * sizeof(Cell); }

  private:
    // Stores the first n columns (n at least storedCount()), the new ones taking the tail.
    void extend(size_t n);
    void reserveFor(size_t n);
    Cell* grow(int from, int to);
    void splitStoredWideAt(int col, int width, const Cell& fill);

    CellVector cells_;
    Cell tail_;
    const GraphemeTable* graphemes_ = nullptr;
    LineId id_ = 0;
    int cols_ = 0;
    bool wrapped_ = false;
};

} // namespace welmo::term
