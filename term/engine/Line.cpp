#include "term/engine/Line.hpp"

#include <algorithm>

namespace welmo::term {

void Line::appendCellText(int col, std::string& out) const {
    const Cell& c = cells_[size_t(col)];
    if (c.width == 0 || c.code == 0) {
        return;
    }
    if (!c.isCluster()) {
        appendUtf8(out, c.code);
        return;
    }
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
    from = std::clamp(from, 0, cellCount());
    to = std::clamp(to, from, cellCount());
    if (trimTrailing) {
        while (to > from && (cells_[size_t(to - 1)].code == 0 || cells_[size_t(to - 1)].code == U' ')) {
            --to;
        }
    }
    std::string out;
    out.reserve(size_t(to - from));
    for (int i = from; i < to; ++i) {
        const Cell& c = cells_[size_t(i)];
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

void Line::reset(LineId id, int cols, const Cell& fill, const GraphemeTable* graphemes) {
    id_ = id;
    wrapped_ = false;
    graphemes_ = graphemes;
    cells_.assign(size_t(cols), fill);
}

void Line::resize(int cols, const Cell& fill) {
    if (cols < cellCount() && cols > 0 && cells_[size_t(cols - 1)].width == 2) {
        cells_[size_t(cols - 1)] = fill;
    }
    cells_.resize(size_t(cols), fill);
}

void Line::splitWideAt(int col, int width, const Cell& fill) {
    int n = cellCount();
    if (col > 0 && col < n && cells_[size_t(col)].width == 0) {
        cells_[size_t(col - 1)] = fill;
        cells_[size_t(col)] = fill;
    }
    int end = col + width;
    if (end > 0 && end < n && cells_[size_t(end)].width == 0) {
        cells_[size_t(end)] = fill;
        cells_[size_t(end - 1)] = fill;
    }
}

void Line::erase(int from, int to, const Cell& fill) {
    from = std::clamp(from, 0, cellCount());
    to = std::clamp(to, from, cellCount());
    if (from == to) {
        return;
    }
    splitWideAt(from, to - from, fill);
    std::fill(cells_.begin() + from, cells_.begin() + to, fill);
}

void Line::insertCells(int col, int n, const Cell& fill) {
    int count = cellCount();
    if (col < 0 || col >= count || n <= 0) {
        return;
    }
    n = std::min(n, count - col);
    splitWideAt(col, 0, fill);
    std::move_backward(cells_.begin() + col, cells_.end() - n, cells_.end());
    std::fill(cells_.begin() + col, cells_.begin() + col + n, fill);
    if (cells_[size_t(count - 1)].width == 2) {
        cells_[size_t(count - 1)] = fill;
    }
}

void Line::deleteCells(int col, int n, const Cell& fill) {
    int count = cellCount();
    if (col < 0 || col >= count || n <= 0) {
        return;
    }
    n = std::min(n, count - col);
    splitWideAt(col, n, fill);
    std::move(cells_.begin() + col + n, cells_.end(), cells_.begin() + col);
    std::fill(cells_.end() - n, cells_.end(), fill);
    if (cells_[size_t(col)].width == 0) {
        cells_[size_t(col)] = fill;
    }
}

} // namespace welmo::term
