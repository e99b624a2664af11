// The compact scrollback gives back every line exactly as it went in: cells with any width, code,
// cluster, colours, style and link, the tail, the wrap flag and the id; lines leave at the oldest
// end, come back from the newest, and are found by id.
#include "TermTestSupport.hpp"
#include "term/engine/Scrollback.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace welmo::term;

namespace {

Line randomLine(std::mt19937& rng, LineId id) {
    // pick(n) draws evenly from 0 to n-1, so pick(5) gives an index into the five colours.
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const Color colours[] = {Color::defaultColor(), Color::defaultInverted(), Color::palette(1),
                             Color::palette(255), Color::trueColor(1, 2, 3)};
    // 0 fills three of the six slots, so half the cells drawn get link 0.
    const uint16_t links[] = {0, 0, 0, 1, 700, 65535};
    auto rendition = [&](Cell& c) {
        c.foreground = colours[pick(5)];
        c.background = colours[pick(5)];
        c.style = uint8_t(pick(256));
        c.link = links[pick(6)];
    };
    Line line;
    Cell tail;
    if (pick(3) == 0) {
        rendition(tail);
        // The tail's code is a space or 'E', so the tail can differ from a blank cell in its code
        // as well as in its rendition.
        tail.code = pick(2) ? U' ' : U'E';
    }
    int cols = 1 + pick(300);
    line.reset(id, cols, tail, nullptr);
    line.setWrapped(pick(2) == 1);
    int stored = pick(cols + 1);
    Cell pen;
    for (int c = 0; c < stored; ++c) {
        // pen carries over from cell to cell and changes for about one cell in four, so runs of
        // cells with the same rendition form.
        if (pick(4) == 0) {
            rendition(pen);
        }
        Cell cell = pen;
        // Cases 0 to 4 take one pick each; 5 and 6 both fall to default, so a wide character comes
        // about two times in seven.
        switch (pick(7)) {
        case 0:
            cell.code = 0;
            break;
        case 1:
            cell.code = char32_t(0x20 + pick(0x5F));
            break;
        case 2:
            cell.code = char32_t(0x80 + pick(0x2000));
            break;
        case 3:
            // A cluster code is kClusterBit with an index below 32768 in the low bits.
            cell.code = Cell::kClusterBit | char32_t(pick(1 << 15));
            break;
        case 4:
            cell.code = 0x1F600;
            break;
        default:
            // A wide cell needs a column after it for its second half, so in the last stored
            // column it becomes 'w'. With stored = 5 and c = 4, 4 + 1 < 5 fails and the cell is
            // 'w'.
            if (c + 1 < stored) {
                cell.code = 0x4E2D;
                cell.width = 2;
                line.at(c) = cell;
                Cell half = cell;
                half.code = 0;
                half.width = 0;
                if (pick(5) == 0) {
                    half.style ^= 1; // a second half that differs is kept as it is
                }
                // ++c moves onto the second half's column, and `continue` skips the write at the
                // bottom, which would otherwise put `cell` over `half`.
                line.at(++c) = half;
                continue;
            }
            cell.code = U'w';
        }
        line.at(c) = cell;
    }
    return line;
}

// ASSERT returns from this helper at the first difference, so one bad line reports one column.
void expectSameLine(const Line& a, const Line& b, const std::string& where) {
    ASSERT_EQ(a.id(), b.id()) << where;
    ASSERT_EQ(a.cellCount(), b.cellCount()) << where;
    ASSERT_EQ(a.isWrapped(), b.isWrapped()) << where;
    ASSERT_TRUE(a.tail() == b.tail()) << where;
    for (int c = 0; c < a.cellCount(); ++c) {
        ASSERT_TRUE(a.cell(c) == b.cell(c)) << where << " column " << c;
    }
}

TEST(ScrollbackKeepsLines, EveryCellComesBackAsItWent) {
    std::mt19937 rng(11);
    Scrollback sb(400);
    std::vector<Line> kept;
    size_t dropped = 0;
    // 1000 pushes into room for 400 drop the 600 oldest, and the drops returned by each push add
    // up to that count.
    for (LineId id = 1; id <= 1000; ++id) {
        // Mostly growing ids, sometimes one made earlier: found by id either way.
        LineId lineId = id % 17 == 0 ? id * 3000 : id % 13 == 0 ? id / 2 + 5000000 : id * 2000;
        kept.push_back(randomLine(rng, lineId));
        dropped += sb.push(kept.back());
    }
    EXPECT_EQ(dropped, 600u);
    // The oldest kept line's sequence equals the 600 lines dropped before it.
    EXPECT_EQ(sb.firstSequence(), 600u);
    // After this, index i of kept and index i of the scrollback hold the same line.
    kept.erase(kept.begin(), kept.begin() + 600);
    Line back;
    for (size_t i = 0; i < kept.size(); ++i) {
        sb.read(i, back, nullptr);
        expectSameLine(back, kept[i], "line " + std::to_string(i));
        EXPECT_EQ(sb.find(kept[i].id()), i);
        EXPECT_EQ(sb.isWrapped(i), kept[i].isWrapped());
    }
    for (int i = 0; i < 50; ++i) {
        // popBack takes the newest line; after 50 pops, 350 remain.
        sb.popBack(back, nullptr);
        expectSameLine(back, kept.back(), "popped " + std::to_string(i));
        EXPECT_FALSE(sb.find(back.id()).has_value());
        kept.pop_back();
    }
    // Now the first and the newest line share one id.
    sb.push(kept.front()); // an id seen before, now out of order
    EXPECT_EQ(sb.find(kept.front().id()), 0u) << "the first copy is found first";
    // 350 lines plus the one just pushed leaves 341 past the limit of 10, and setLimit returns
    // that count.
    EXPECT_EQ(sb.setLimit(10), kept.size() + 1 - 10);
    EXPECT_EQ(sb.size(), 10u);
    EXPECT_EQ(sb.clear(), 10u);
    EXPECT_EQ(sb.size(), 0u);
}

// Index n of a flag vector stands for cluster index n or link id n.
TEST(ScrollbackKeepsLines, MarksTheClustersAndLinksItHolds) {
    Scrollback sb(10);
    Line line;
    Cell tail;
    tail.link = 9;
    line.reset(1, 20, tail, nullptr);
    Cell c;
    c.code = Cell::kClusterBit | 5;
    c.link = 3;
    line.at(2) = c;
    sb.push(line);
    Line plain;
    plain.reset(2, 20, Cell{}, nullptr);
    plain.at(0).code = U'x';
    sb.push(plain);
    std::vector<bool> clusters(16), links(16);
    sb.markClusters(clusters);
    sb.markLinks(links);
    // Only cluster 5 from column 2 is marked; the plain line holds no cluster.
    EXPECT_EQ(clusters, (std::vector<bool>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Link 3 comes from column 2 and 9 from the tail. Index 0 stays false, so the plain line's
    // link 0 marks nothing.
    EXPECT_EQ(links, (std::vector<bool>{0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                        0})); // the columns before 2 took the tail
}

} // namespace
