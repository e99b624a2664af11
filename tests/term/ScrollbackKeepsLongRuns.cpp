// A run of cells of one rendition longer than a one-byte count (127 cells) comes back from the
// scrollback cell for cell, whether plain ASCII, wide characters inside it, or both, at any point
// of the line; so do the runs around it.
#include "term/engine/Scrollback.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

// Pieces of a line: `count` cells of `code` (a wide code takes two columns) in one rendition.
struct RunPiece {
    int count;
    char32_t code;
    int colour; // palette index; -1 for the default
};

Line lineOfPieces(LineId id, int cols, const std::vector<RunPiece>& pieces) {
    Line line;
    line.reset(id, cols, Cell{}, nullptr);
    int c = 0;
    for (const auto& p : pieces) {
        Cell cell;
        if (p.colour >= 0) {
            cell.foreground = Color::palette(uint8_t(p.colour));
        }
        for (int i = 0; i < p.count && c < cols; ++i) {
            cell.code = p.code;
            cell.width = p.code >= 0x1100 ? 2 : 1;
            line.at(c++) = cell;
            if (cell.width == 2 && c < cols) {
                Cell half = cell;
                half.code = 0;
                half.width = 0;
                line.at(c++) = half;
            }
        }
    }
    return line;
}

} // namespace

TEST(ScrollbackKeepsLongRuns, EveryCellComesBackAsItWent) {
    struct LongRunCase {
        const char* what;
        int cols;
        std::vector<RunPiece> pieces;
    };
    const LongRunCase cases[] = {
        {"127 plain cells", 300, {{127, U'a', -1}}},
        {"128 plain cells", 300, {{128, U'b', -1}}},
        {"129 plain cells, coloured", 300, {{129, U'c', 3}}},
        {"a whole wide row", 4096, {{4096, U'd', 5}}},
        {"plain cells and wide ones in one run", 400, {{150, U'e', 2}, {20, U'中', 2}, {90, U'f', 2}}},
        {"wide cells first", 400, {{70, U'中', -1}, {100, U'g', -1}}},
        {"a long run between short ones",
         500,
         {{3, U'h', 1}, {200, U'i', -1}, {5, U'j', 1}, {130, U'k', 4}, {2, U'l', -1}}},
        {"a short run after a long one", 300, {{255, U'm', 6}, {1, U'n', 7}}},
    };
    Scrollback sb(100);
    std::vector<Line> kept;
    LineId id = 1;
    for (const auto& c : cases) {
        kept.push_back(lineOfPieces(id++, c.cols, c.pieces));
        sb.push(kept.back());
    }
    Line back;
    for (size_t i = 0; i < kept.size(); ++i) {
        sb.read(i, back, nullptr);
        const Line& line = kept[i];
        ASSERT_EQ(back.cellCount(), line.cellCount()) << cases[i].what;
        ASSERT_EQ(back.id(), line.id()) << cases[i].what;
        for (int col = 0; col < line.cellCount(); ++col) {
            ASSERT_TRUE(back.cell(col) == line.cell(col)) << cases[i].what << ", column " << col;
        }
    }
}
