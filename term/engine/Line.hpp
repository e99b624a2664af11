#pragma once
// One line of the buffer: its cells, whether it wrapped into the next line, and an id that stays
// with the line while it moves from screen to scrollback (views keep marks by it).

#include "term/engine/Cell.hpp"
#include "term/engine/GraphemeTable.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace welmo::term {

using LineId = uint64_t;

class Line {
public:
    Line() = default;

    LineId id() const { return id_; }
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool w) { wrapped_ = w; }

    int cellCount() const { return int(cells_.size()); }
    const Cell& cell(int col) const { return cells_[size_t(col)]; }
    Cell& cell(int col) { return cells_[size_t(col)]; }
    Cell* data() { return cells_.data(); }
    const Cell* data() const { return cells_.data(); }

    // The cell's grapheme as UTF-8; empty for a cell never written (NUL) and for a second half.
    std::string cellText(int col) const;
    void appendCellText(int col, std::string& out) const;
    // Text of the cells [from, to): NUL cells as spaces, second halves of wide characters skipped.
    std::string text(int from, int to, bool trimTrailing) const;
    std::string text(bool trimTrailing = true) const { return text(0, cellCount(), trimTrailing); }

    // Editing; `fill` is the blank cell that erased positions take.
    void reset(LineId id, int cols, const Cell& fill, const GraphemeTable* graphemes);
    void renew(LineId id) { id_ = id; }
    void resize(int cols, const Cell& fill);
    void erase(int from, int to, const Cell& fill);
    void insertCells(int col, int n, const Cell& fill);
    void deleteCells(int col, int n, const Cell& fill);
    // Blanks the other half of any wide character cut by writing `width` cells at `col`.
    void splitWideAt(int col, int width, const Cell& fill);

private:
    std::vector<Cell> cells_;
    const GraphemeTable* graphemes_ = nullptr;
    LineId id_ = 0;
    bool wrapped_ = false;
};

} // namespace welmo::term
