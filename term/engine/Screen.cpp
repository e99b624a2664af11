// The screen model's cursor, writing and the cluster and link tables.
#include "term/engine/Screen.hpp"

#include <algorithm>
#include <cstddef>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace welmo::term {
namespace {

// Columns are clamped to at least 1, so cols_ - 1 is never negative and the tab stop vector always
// has at least one word; with kMaxColumns 4096 it has at most 64.
int clampCols(int cols) {
    return std::clamp(cols, 1, Screen::kMaxColumns);
}
int clampRows(int rows) {
    return std::clamp(rows, 1, Screen::kMaxRows);
}

// Cells of `proto` (whose code is 0) with the bytes of `s` as their codes: one store a cell.
void fillAscii(Cell* dst, const Cell& proto, const char* s, int n) {
#ifdef __SSE2__
    // The OR below sets only the low 32 bits of each cell, so the code has to be the first field,
    // and proto's code must be 0 for the OR to equal an assignment.
    static_assert(offsetof(Cell, code) == 0);
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&proto));
    auto put = [&](int i) {
        // The byte is zero-extended into the lowest lane: 'A' gives 0x41 there and zeros
        // elsewhere, so every other field comes from proto unchanged.
        __m128i code = _mm_cvtsi32_si128(int(uint8_t(s[i])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(p, code));
    };
    int i = 0;
    // Four cells per pass; the loop below writes the remainder, e.g. 3 cells when n is 11.
    for (; i + 4 <= n; i += 4) {
        put(i);
        put(i + 1);
        put(i + 2);
        put(i + 3);
    }
    for (; i < n; ++i) {
        put(i);
    }
#else
    for (int i = 0; i < n; ++i) {
        dst[i] = proto;
        dst[i].code = char32_t(uint8_t(s[i]));
    }
#endif
}

} // namespace

// Members initialise in declaration order: cols_ and rows_ are clamped before main_ uses them, and
// graphemes_ and nextLineId_ already exist when their addresses are passed in.
Screen::Screen(int cols, int rows, size_t scrollbackLines)
    : cols_(clampCols(cols)), rows_(clampRows(rows)),
      main_(cols_, rows_, scrollbackLines, &graphemes_, &nextLineId_, Cell{}), active_(&main_),
      bottom_(rows_ - 1) {
    // resetTabStops sizes the bit words from cols_, so it has to run after cols_ is set.
    resetTabStops();
}

Cell Screen::blank() const {
    // Erased cells keep the current background (xterm's background colour erase), nothing else.
    Cell c;
    c.background = pen_.background;
    return c;
}

Cell Screen::penCell() const {
    Cell c;
    c.setAttribute(pen_);
    c.link = link_;
    return c;
}

// Both axes are clamped, e.g. moveTo(-3, 500) on an 80x24 screen lands at column 0, row 23.
void Screen::moveTo(int col, int row) {
    col_ = std::clamp(col, 0, cols_ - 1);
    row_ = std::clamp(row, 0, rows_ - 1);
    pendingWrap_ = false;
}

// The margin limits only a move that starts inside them. With margins 5..10, moving -10 from row
// 12 stops at row 5, but from row 3 it reaches row 0 through moveTo's clamp.
void Screen::moveRows(int delta) {
    int row = row_ + delta;
    if (delta < 0 && row_ >= top_) {
        row = std::max(row, top_);
    } else if (delta > 0 && row_ <= bottom_) {
        row = std::min(row, bottom_);
    }
    moveTo(col_, row);
}

void Screen::carriageReturn() {
    col_ = 0;
    pendingWrap_ = false;
}

void Screen::backspace() {
    // From the pending-wrap position too, BS moves left of the last column (as xterm does).
    pendingWrap_ = false;
    if (col_ > 0) {
        --col_;
    }
}

void Screen::saveCursor() {
    // The slot follows the active buffer, so main and alternate keep separate saved cursors.
    SavedCursor& s = isAlternate() ? savedAlt_ : savedMain_;
    s = {col_, row_, pendingWrap_, pen_, link_};
}

void Screen::restoreCursor() {
    const SavedCursor& s = isAlternate() ? savedAlt_ : savedMain_;
    moveTo(s.col, s.row);
    // A pending wrap comes back only if the saved column is still the last column. After a resize
    // from 80 to 100 columns, a cursor saved at column 79 returns there without a pending wrap.
    pendingWrap_ = s.pendingWrap && s.col == cols_ - 1;
    pen_ = s.pen;
    link_ = s.link;
}

void Screen::resetSavedCursors() {
    savedMain_ = {};
    savedAlt_ = {};
}

bool Screen::setMargins(int top, int bottom) {
    // On 24 rows, (0, 23) is accepted, while (5, 5) and (3, 24) are refused and leave the margins
    // unchanged.
    if (top >= bottom || bottom >= rows_ || top < 0) {
        return false;
    }
    top_ = top;
    bottom_ = bottom;
    return true;
}

void Screen::resetMargins() {
    top_ = 0;
    bottom_ = rows_ - 1;
}

void Screen::setTabStopAt(int col, bool on) {
    // Column 70 is word 1, bit 6.
    uint64_t bit = uint64_t(1) << (col % 64);
    uint64_t& word = tabStops_[size_t(col) / 64];
    word = on ? word | bit : word & ~bit;
}

void Screen::setTabStop() {
    setTabStopAt(col_, true);
}

void Screen::clearTabStop() {
    setTabStopAt(col_, false);
}

void Screen::clearAllTabStops() {
    std::fill(tabStops_.begin(), tabStops_.end(), 0);
}

void Screen::resetTabStops() {
    // Every eighth column: bits 0, 8, ... 56 of each word.
    tabStops_.assign((size_t(cols_) + 63) / 64, 0x0101010101010101u);
}

// Each step moves at least one column and then on to the next stop, never past the last column.
// From column 3 with the default stops, n = 2 lands on 16. This sets col_ directly, so
// pendingWrap_ keeps its value.
void Screen::tabForward(int n) {
    int col = col_;
    while (n-- > 0 && col < cols_ - 1) {
        ++col;
        while (col < cols_ - 1 && !isTabStop(col)) {
            ++col;
        }
    }
    col_ = col;
}

// Unlike tabForward, this ends through moveTo, which clears a pending wrap.
void Screen::tabBackward(int n) {
    int col = col_;
    while (n-- > 0 && col > 0) {
        --col;
        while (col > 0 && !isTabStop(col)) {
            --col;
        }
    }
    moveTo(col, row_);
}

// The row is flagged as wrapped before index() moves on, so the next row continues this one and is
// not treated as a new line.
void Screen::wrapLine() {
    row(row_).setWrapped(true);
    pendingWrap_ = false;
    col_ = 0;
    index();
}

void Screen::writeAscii(const char* s, size_t n, bool autowrap, bool insert) {
    const Cell proto = penCell();
    while (n > 0) {
        if (pendingWrap_ && autowrap) {
            wrapLine();
        }
        Line& line = row(row_);
        // k is the part of the run that fits on this row. At column 75 of 80 with n = 10, k is 5,
        // end is 80, and the cursor waits at column 79 while 5 bytes remain for the next row.
        int k = int(std::min(n, size_t(cols_ - col_)));
        if (insert) {
            line.insertCells(col_, k, blank());
        }
        line.splitWideAt(col_, k, blank());
        fillAscii(line.overwrite(col_, col_ + k), proto, s, k);
        s += k;
        n -= size_t(k);
        int end = col_ + k;
        if (end < cols_) {
            col_ = end;
            continue;
        }
        col_ = cols_ - 1;
        pendingWrap_ = true;
        if (!autowrap && n > 0) {
            // Without wrapping, the rest of the run overwrites the last column; only its end stays.
            line.at(cols_ - 1).code = char32_t(uint8_t(s[n - 1]));
            n = 0;
        }
    }
}

void Screen::writeRun(const char32_t* codes, const uint8_t* widths, size_t count, bool autowrap,
                      bool insert) {
    // Inserting, and a grid too narrow for a wide character, are rare enough to go one by one.
    if (insert || cols_ < 2) {
        for (size_t i = 0; i < count; ++i) {
            write(codes[i], widths[i], autowrap, insert);
        }
        return;
    }
    const Cell proto = penCell();
    size_t i = 0;
    while (i < count) {
        if (pendingWrap_ && autowrap) {
            wrapLine();
        }
        // A wide character cannot start in the last column: it wraps first, or is skipped without
        // autowrap.
        if (widths[i] == 2 && col_ == cols_ - 1) {
            if (!autowrap) {
                ++i; // as write() drops it
                continue;
            }
            wrapLine();
        }
        // As many as fit on this row: at least the first.
        int end = col_;
        size_t last = i;
        // The first character always fits: col_ is at most cols_ - 2 for width 2, and at most
        // cols_ - 1 for width 1.
        while (last < count && end + widths[last] <= cols_) {
            end += widths[last];
            ++last;
        }
        Line& line = row(row_);
        line.splitWideAt(col_, end - col_, blank());
        Cell* dst = line.overwrite(col_, end);
        for (; i < last; ++i) {
            *dst = proto;
            dst->code = codes[i];
            // A wide character takes two cells: the lead with width 2 and a continuation with code
            // 0 and width 0.
            if (widths[i] == 2) {
                dst->width = 2;
                ++dst;
                *dst = proto;
                dst->code = 0;
                dst->width = 0;
            }
            ++dst;
        }
        if (end < cols_) {
            col_ = end;
            continue;
        }
        col_ = cols_ - 1;
        pendingWrap_ = true;
        if (!autowrap) {
            // Without wrapping the rest lands on the last columns, each over the one before.
            for (; i < count; ++i) {
                // With autowrap off, pendingWrap_ never triggers a wrap, so each write() lands on
                // the last columns.
                write(codes[i], widths[i], autowrap, insert);
            }
        }
    }
}

void Screen::write(char32_t c, int width, bool autowrap, bool insert) {
    // A character wider than the grid is written as width 1, e.g. width 2 on a one-column screen.
    if (width > cols_) {
        width = 1;
    }
    if (pendingWrap_ && autowrap) {
        wrapLine();
    }
    if (width == 2 && col_ == cols_ - 1) {
        if (!autowrap) {
            return; // without wrapping a wide character has no room at the last column (as xterm)
        }
        wrapLine();
    }
    Line& line = row(row_);
    if (insert) {
        line.insertCells(col_, width, blank());
    }
    line.splitWideAt(col_, width, blank());
    Cell cell = penCell();
    cell.code = c;
    cell.width = uint8_t(width);
    Cell* dst = line.overwrite(col_, col_ + width);
    dst[0] = cell;
    if (width == 2) {
        cell.code = 0;
        cell.width = 0;
        dst[1] = cell;
    }
    col_ += width;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pendingWrap_ = true;
    }
}

void Screen::repeat(char32_t c, int width, int count, bool autowrap, bool insert) {
    // As tmux and libvterm do: up to the end of the row, never past it; nothing once the cursor
    // waits at the last column to wrap.
    if ((pendingWrap_ && autowrap) || count <= 0) {
        return;
    }
    width = std::min(width, cols_);
    // The count stops at the row end. At column 75 of 80 with width 2, count 10 becomes 5 / 2 = 2.
    count = std::min(count, (cols_ - col_) / width);
    if (width != 1 || insert) {
        for (int i = 0; i < count; ++i) {
            write(c, width, autowrap, insert);
        }
        return;
    }
    Cell cell = penCell();
    cell.code = c;
    Line& line = row(row_);
    // count can equal cols_ only from column 0 with width 1.
    if (count == cols_) {
        line.fill(cell); // a whole row of one cell is stored as its tail alone
    } else {
        line.splitWideAt(col_, count, blank());
        Cell* dst = line.overwrite(col_, col_ + count);
        std::fill(dst, dst + count, cell);
    }
    col_ += count;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pendingWrap_ = true;
    }
}

void Screen::joinMark(char32_t mark) {
    int col = col_;
    // With a pending wrap the cursor is still on the last cell written, so the mark joins that
    // cell; otherwise it joins the cell to the cursor's left.
    if (!pendingWrap_) {
        if (col_ == 0) {
            return;
        }
        col = col_ - 1;
    }
    Line& line = row(row_);
    // Steps left past width-0 continuation cells to the lead of a wide character.
    while (col > 0 && line.cell(col).width == 0) {
        --col;
    }
    const Cell& cell = line.cell(col);
    // A continuation with no lead before it, at column 0, drops the mark.
    if (cell.width == 0) {
        return;
    }
    std::u32string cluster = cell.isCluster() ? std::u32string(graphemes_.get(cell.code & ~Cell::kClusterBit))
                                              : std::u32string(1, cell.code == 0 ? U' ' : cell.code);
    // A cluster already at the code point limit drops further marks.
    if (cluster.size() >= GraphemeTable::kMaxCodePoints) {
        return;
    }
    cluster.push_back(mark);
    // If the table stays full even after collection, the mark is dropped and the cell is left as
    // it was.
    if (auto id = internCluster(cluster)) {
        line.at(col).code = *id | Cell::kClusterBit;
    }
}

std::optional<uint32_t> Screen::internCluster(std::u32string_view cluster) {
    if (auto id = graphemes_.intern(cluster)) {
        return id;
    }
    // After a collection that freed too few ids, this many failed interns return none without
    // scanning the screen again.
    if (clusterRetryAfter_ > 0) {
        --clusterRetryAfter_;
        return std::nullopt;
    }
    collectClusters();
    return graphemes_.intern(cluster);
}

uint16_t Screen::internLink(std::string_view params, std::string_view uri) {
    // Id 0 means no link, both for these refused inputs and when the table stays full.
    if (uri.empty() || uri.size() > LinkTable::kMaxUriLength || params.size() > LinkTable::kMaxParamsLength) {
        return 0;
    }
    if (uint16_t id = links_.intern(params, uri)) {
        return id;
    }
    if (linkRetryAfter_ > 0) {
        --linkRetryAfter_;
        return 0;
    }
    collectLinks();
    return links_.intern(params, uri);
}

namespace {

// Visits each row's stored cells and then its tail, which stands for the unstored cells to the
// right.
template <typename F> void forEachRowCell(const ScreenBuffer& buffer, F&& f) {
    for (int r = 0; r < buffer.rows(); ++r) {
        const Line& line = buffer.row(r);
        for (int c = 0; c < line.storedCount(); ++c) {
            f(line.cell(c));
        }
        f(line.tail());
    }
}

} // namespace

void Screen::collectClusters() {
    std::vector<bool> used(GraphemeTable::kMaxClusters, false);
    auto mark = [&](const Cell& c) {
        // The mask is sized to kMaxClusters; ids beyond it are ignored rather than indexed.
        if (c.isCluster() && (c.code & ~Cell::kClusterBit) < used.size()) {
            used[c.code & ~Cell::kClusterBit] = true;
        }
    };
    forEachRowCell(main_, mark);
    if (alt_) {
        forEachRowCell(*alt_, mark);
    }
    // The scrollback is marked too, so ids still shown in history are kept.
    main_.scrollback().markClusters(used);
    size_t freed = graphemes_.release(used);
    // A table full of clusters still shown is not searched again for a while.
    clusterRetryAfter_ = freed < GraphemeTable::kMaxClusters / 8 ? GraphemeTable::kMaxClusters / 8 : 0;
}

void Screen::collectLinks() {
    // kMaxLinks + 1 entries so that every id from 0 to kMaxLinks can be indexed.
    std::vector<bool> used(LinkTable::kMaxLinks + 1, false);
    auto mark = [&](const Cell& c) {
        if (c.link < used.size()) {
            used[c.link] = true;
        }
    };
    forEachRowCell(main_, mark);
    if (alt_) {
        forEachRowCell(*alt_, mark);
    }
    main_.scrollback().markLinks(used);
    // The pen's link and both saved cursors' links stay reserved even when no cell shows them, so
    // a restored cursor still writes with a live id.
    for (uint16_t id : {link_, savedMain_.link, savedAlt_.link}) {
        used[id] = true;
    }
    size_t freed = links_.release(used);
    linkRetryAfter_ = freed < LinkTable::kMaxLinks / 8 ? LinkTable::kMaxLinks / 8 : 0;
}

} // namespace welmo::term
