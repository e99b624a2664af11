// What views read of the screen: the view's top row, text of cells and lines, memory.
#include "term/engine/Screen.hpp"

#include <algorithm>

namespace welmo::term {

std::optional<BufferPoint> Screen::bufferPoint(LinePoint p) const {
    uint64_t dropped = active_->dropped();
    if (p.line < dropped || p.line - dropped >= lineCount()) {
        return std::nullopt;
    }
    return BufferPoint{size_t(p.line - dropped), p.col};
}

size_t Screen::topVisibleRow() const {
    size_t top = active_->screenTop();
    // A view that follows output, or any view of the alternate screen, sits at screenTop. Any
    // stored anchor is ignored there.
    if (following_ || isAlternate()) {
        return top;
    }
    uint64_t dropped = active_->dropped();
    // With 100 dropped and the anchor at 130, the row is 30. An anchor whose line has already been
    // dropped shows row 0. The result is capped at screenTop.
    size_t row = viewAnchor_ > dropped ? size_t(viewAnchor_ - dropped) : 0;
    return std::min(row, top);
}

void Screen::scrollTo(size_t row) {
    size_t top = active_->screenTop();
    // Rows past the top clamp to it, and reaching the top turns following back on. The anchor is
    // kept as a line number so that it stays on its text as old lines drop.
    row = std::min(row, top);
    following_ = row == top;
    viewAnchor_ = active_->dropped() + row;
}

std::string Screen::lineText(size_t row) const {
    const Line* l = line(row);
    return l == nullptr ? std::string() : l->text(true);
}

std::string Screen::lineText(size_t row, int upToColumn) const {
    const Line* l = line(row);
    return l == nullptr ? std::string() : l->text(0, upToColumn, false);
}

std::string Screen::text(int startCol, size_t startRow, int endCol, size_t endRow) const {
    // Either end may come first; swapping puts the start at or before the end.
    if (startRow > endRow || (startRow == endRow && startCol > endCol)) {
        std::swap(startRow, endRow);
        std::swap(startCol, endCol);
    }
    std::string out;
    // Rows past lineCount are left out, so line() is only dereferenced for rows it can return.
    for (size_t r = startRow; r <= endRow && r < lineCount(); ++r) {
        const Line& l = *line(r);
        int from = r == startRow ? startCol : 0;
        int to = r == endRow ? endCol : l.cellCount();
        // A wrapped row other than the last runs straight into the next one, with no newline
        // between.
        bool wrapped = l.isWrapped() && r != endRow;
        out += l.text(from, to, !wrapped);
        if (r != endRow && !wrapped) {
            out += '\n';
        }
    }
    return out;
}

size_t Screen::memoryUsage() const {
    return sizeof(*this) + main_.memoryUsage() + (alt_ ? alt_->memoryUsage() : 0) + graphemes_.memoryUsage() +
           links_.memoryUsage() + tabStops_.capacity() * sizeof(uint64_t);
}

} // namespace welmo::term
