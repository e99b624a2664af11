// Search over the buffer and the selection model's widening to words and lines.
#include "term/engine/Screen.hpp"

#include <algorithm>
#include <unicode/uchar.h>

namespace welmo::term {
namespace {

// Bytes that are not UTF-8 become U+FFFD, one per byte.
std::u32string decodeUtf8(std::string_view s) {
    // Example: for C3 A9 the lead byte needs one continuation byte and keeps 0xC3 & 0x1F = 3,
    // giving 3 << 6 | 0x29 = U+E9. A lone 0x80, or a sequence cut off by the end of the input,
    // gives U+FFFD and advances one byte.
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = uint8_t(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need = b >= 0xC2 && b <= 0xDF   ? 1
                      : b >= 0xE0 && b <= 0xEF ? 2
                      : b >= 0xF0 && b <= 0xF4 ? 3
                                               : 0;
        // A lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes.
        char32_t c = b & (0x3F >> need);
        bool ok = need > 0 && i + need < s.size();
        for (size_t k = 1; ok && k <= need; ++k) {
            auto next = uint8_t(s[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        out.push_back(ok ? c : 0xFFFD);
        i += ok ? need + 1 : 1;
    }
    return out;
}

char32_t fold(char32_t c) {
    // Simple case folding maps one code point to one, so folding keeps the lengths that cellOf
    // relies on.
    return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

bool blankCell(const Cell& c) {
    // Code 0 marks a cell that was never written.
    return c.code == 0 || c.code == U' ';
}

// The text of one logical line (a row and the rows it wrapped into), with the cell each code point
// belongs to.
struct LogicalText {
    std::u32string text;
    // cellOf[i] is the index in cells of the cell that text[i] came from, and cells holds each
    // cell's buffer position.
    std::vector<uint32_t> cellOf;
    std::vector<BufferPoint> cells;

    // Whether [from, to) of the text covers whole cells.
    bool aligned(size_t from, size_t to) const {
        // A hit must start and end on cell boundaries. With a cluster's two code points at text
        // indices 3 and 4, a hit starting at 4 fails because cellOf[3] equals cellOf[4].
        return (from == 0 || cellOf[from - 1] != cellOf[from]) &&
               (to == text.size() || cellOf[to] != cellOf[to - 1]);
    }
};

enum class CharClass { Blank, Word, Other };

} // namespace

size_t Screen::logicalStart(size_t row) const {
    while (row > 0 && active_->isWrapped(row - 1)) {
        --row;
    }
    return row;
}

size_t Screen::logicalEnd(size_t row) const {
    size_t n = lineCount();
    while (row + 1 < n && active_->isWrapped(row)) {
        ++row;
    }
    return row;
}

std::optional<SearchHit> Screen::search(std::string_view needleText, BufferPoint from,
                                        SearchOptions options) const {
    std::u32string needle = decodeUtf8(needleText);
    // A needle that decodes to nothing finds nothing.
    if (needle.empty() || lineCount() == 0) {
        return std::nullopt;
    }
    if (options.ignoreCase) {
        std::transform(needle.begin(), needle.end(), needle.begin(), fold);
    }
    LogicalText t;
    auto gather = [&](size_t first, size_t last) {
        t.text.clear();
        t.cellOf.clear();
        t.cells.clear();
        for (size_t r = first; r <= last; ++r) {
            const Line& l = *line(r);
            int end = l.cellCount();
            if (r == last) {
                // On the last row, trailing blanks are trimmed, including the cells past the
                // stored ones when the row's tail is blank, so the empty end of a line adds no
                // spaces to match.
                if (blankCell(l.tail())) {
                    end = std::min(end, l.storedCount());
                }
                while (end > 0 && blankCell(l.cell(end - 1))) {
                    --end;
                }
            } else {
                // A row that wrapped early (a wide character did not fit) ends in padding.
                if (l.tail().code == 0) {
                    end = std::min(end, l.storedCount());
                }
                // Earlier rows trim only code-0 padding, so spaces that wrapped stay part of the
                // text.
                while (end > 0 && l.cell(end - 1).code == 0) {
                    --end;
                }
            }
            for (int c = 0; c < end; ++c) {
                const Cell& cell = l.cell(c);
                // Second halves of wide characters add no text; the first half stands for the
                // whole cell.
                if (cell.width == 0) {
                    continue;
                }
                auto index = uint32_t(t.cells.size());
                t.cells.push_back({r, c});
                auto add = [&](char32_t cp) {
                    t.text.push_back(options.ignoreCase ? fold(cp) : cp);
                    t.cellOf.push_back(index);
                };
                if (cell.code == 0) {
                    // Unwritten cells inside the text read as spaces.
                    add(U' ');
                } else if (cell.isCluster()) {
                    for (char32_t cp : graphemes_.get(cell.code & ~Cell::kClusterBit)) {
                        add(cp);
                    }
                } else {
                    add(cell.code);
                }
            }
        }
    };
    auto forEachHit = [&](auto&& f) {
        // Searching again from one past each match also finds overlapping matches; the callback
        // returns false to stop.
        for (size_t at = t.text.find(needle); at != std::u32string::npos; at = t.text.find(needle, at + 1)) {
            if (t.aligned(at, at + needle.size())) {
                // A hit runs from the cell of its first code point to the cell of its last.
                if (!f(SearchHit{t.cells[t.cellOf[at]], t.cells[t.cellOf[at + needle.size() - 1]]})) {
                    return;
                }
            }
        }
    };

    size_t n = lineCount();
    if (options.direction == SearchDirection::Forward) {
        // The scan starts at the logical line holding from.row and takes the first hit not before
        // from, then moves down line by line. A start past the last row finds nothing.
        for (size_t s = from.row < n ? logicalStart(from.row) : n; s < n;) {
            size_t e = logicalEnd(s);
            gather(s, e);
            std::optional<SearchHit> found;
            forEachHit([&](const SearchHit& hit) {
                if (hit.first >= from) {
                    found = hit;
                    return false;
                }
                return true;
            });
            if (found) {
                return found;
            }
            s = e + 1;
        }
        return std::nullopt;
    }
    // Going backward, each logical line keeps its last hit before from. Lines are visited upward
    // until one has a hit or row 0 has been searched. Hits arrive in text order, so the first one
    // at or after from ends that line's scan.
    for (size_t s = logicalStart(std::min(from.row, n - 1));; s = logicalStart(s - 1)) {
        gather(s, logicalEnd(s));
        std::optional<SearchHit> found;
        forEachHit([&](const SearchHit& hit) {
            if (hit.first >= from) {
                return false;
            }
            found = hit;
            return true;
        });
        if (found || s == 0) {
            return found;
        }
    }
}

BufferPoint Screen::wordEdge(BufferPoint p, int step, std::u32string_view punctuation) const {
    // A cluster is classed by its first code point, and characters listed in punctuation count as
    // word characters.
    auto classOf = [&](const Cell& c) {
        if (blankCell(c)) {
            return CharClass::Blank;
        }
        char32_t cp = c.code;
        if (c.isCluster()) {
            auto cluster = graphemes_.get(c.code & ~Cell::kClusterBit);
            cp = cluster.empty() ? U' ' : cluster.front();
        }
        bool word = u_isalnum(UChar32(cp)) || punctuation.find(cp) != std::u32string_view::npos;
        return word ? CharClass::Word : CharClass::Other;
    };
    // The next cell in the direction of `step`, across the end of a row that wrapped.
    auto neighbour = [&](BufferPoint q) -> std::optional<BufferPoint> {
        const Line* l = line(q.row);
        int col = q.col + step;
        // Stepping right from the first half of a wide character skips its second half.
        if (step > 0 && col < l->cellCount() && l->cell(col).width == 0) {
            ++col;
        }
        if (col >= l->cellCount()) {
            // Leaving a row through its end continues only into the row it wrapped into.
            if (!l->isWrapped() || q.row + 1 >= lineCount()) {
                return std::nullopt;
            }
            return BufferPoint{q.row + 1, 0};
        }
        if (col < 0) {
            // Stepping left from column 0 enters the row above only if that row wrapped. It lands
            // on that row's last cell or, when that is a second half, on its first half.
            if (q.row == 0 || !active_->isWrapped(q.row - 1)) {
                return std::nullopt;
            }
            const Line* above = line(q.row - 1);
            col = above->cellCount() - 1;
            if (col > 0 && above->cell(col).width == 0) {
                --col;
            }
            return BufferPoint{q.row - 1, col};
        }
        if (l->cell(col).width == 0) {
            --col; // stepping left onto a second half: its first half
        }
        return BufferPoint{q.row, col};
    };
    const Line* l = line(p.row);
    // A start on a second half moves to its first half.
    if (p.col > 0 && l->cell(p.col).width == 0) {
        --p.col;
    }
    CharClass cls = classOf(l->cell(p.col));
    BufferPoint q = p;
    // A cell of class Other is never extended, so it selects itself alone; blanks and words grow
    // while their neighbours share the class.
    if (cls != CharClass::Other) {
        while (auto next = neighbour(q)) {
            if (classOf(line(next->row)->cell(next->col)) != cls) {
                break;
            }
            q = *next;
        }
    }
    // Moving right, an edge on a wide character is pushed onto its second half so the span covers
    // both halves.
    if (step > 0 && line(q.row)->cell(q.col).width == 2) {
        ++q.col;
    }
    return q;
}

std::optional<SelectionSpan> Screen::resolve(const Selection& selection,
                                             std::u32string_view punctuation) const {
    size_t n = lineCount();
    uint64_t dropped = active_->dropped();
    // Selection ends are absolute line numbers, that is, buffer index plus lines dropped. If the
    // later end has left the buffer, nothing is selected; an earlier end that left is clamped to
    // the start.
    if (selection.empty() || n == 0 || std::max(selection.anchor(), selection.head()).line < dropped) {
        return std::nullopt;
    }
    auto clamp = [&](LinePoint p) {
        if (p.line < dropped) {
            return BufferPoint{0, 0};
        }
        size_t row = size_t(std::min<uint64_t>(p.line - dropped, n - 1));
        return BufferPoint{row, std::clamp(p.col, 0, line(row)->cellCount() - 1)};
    };
    BufferPoint a = clamp(selection.anchor());
    BufferPoint h = clamp(selection.head());
    SelectionSpan span;
    span.mode = selection.mode();
    if (span.mode == SelectionMode::Block) {
        // Block mode is the rectangle spanned by both ends, with the corner columns taken
        // independently.
        span.first = {std::min(a.row, h.row), std::min(a.col, h.col)};
        span.last = {std::max(a.row, h.row), std::max(a.col, h.col)};
        return span;
    }
    span.first = std::min(a, h);
    span.last = std::max(a, h);
    switch (span.mode) {
    case SelectionMode::Character:
        // Character mode widens both ends to whole wide characters.
        if (span.first.col > 0 && line(span.first.row)->cell(span.first.col).width == 0) {
            --span.first.col;
        }
        if (line(span.last.row)->cell(span.last.col).width == 2) {
            ++span.last.col;
        }
        break;
    case SelectionMode::Word:
        span.first = wordEdge(span.first, -1, punctuation);
        span.last = wordEdge(span.last, 1, punctuation);
        break;
    case SelectionMode::Line: {
        // Line mode spans whole logical lines, through the last cell of the final row.
        span.first = {logicalStart(span.first.row), 0};
        size_t end = logicalEnd(span.last.row);
        span.last = {end, line(end)->cellCount() - 1};
        break;
    }
    case SelectionMode::Block:
        break;
    }
    return span;
}

std::string Screen::selectedText(const Selection& selection, std::u32string_view punctuation) const {
    auto span = resolve(selection, punctuation);
    if (!span) {
        return {};
    }
    if (span->mode != SelectionMode::Block) {
        // The end column is passed as one past the last selected cell.
        return text(span->first.col, span->first.row, span->last.col + 1, span->last.row);
    }
    std::string out;
    for (size_t r = span->first.row; r <= span->last.row; ++r) {
        if (r > span->first.row) {
            out += '\n';
        }
        // Block rows are joined by newlines, each cut to the same columns.
        out += line(r)->text(span->first.col, span->last.col + 1, true);
    }
    return out;
}

} // namespace welmo::term
