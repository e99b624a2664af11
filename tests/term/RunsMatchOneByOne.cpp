// Characters that come together are written a row at a time; fed one byte at a time each arrives
// alone and is written by itself. Every input below must leave the same buffer (scrollback too),
// wrap flags and cursor whichever way it is cut.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using welmo::term::Line;
using welmo::term::Terminal;

namespace {

struct Case {
    const char* name;
    int cols;
    std::string bytes;
};

std::string times(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

const std::vector<Case> kCases = {
    {"wide characters wrap, one pushed off the last column", 10,
     "a\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 "
     "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 end"},
    {"without autowrap the rest lands on the last columns", 10,
     "\x1b[?7la\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe3\x83\x86\xc3\xa9\xe3\x82\xb9"
     "\r\n\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe3\x83\x86x\x1b[?7h"},
    {"a run cuts wide characters already there at both ends", 10,
     "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe3\x83\x86\x1b[2G\xc3\xa9\xe4\xb8\xad\xc3\xa0"
     "\r\n\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x1b[1;4H\xce\xb1\xce\xb2"},
    {"combining marks and clusters inside a run", 12,
     "\xe4\xb8\xad"
     "e\xcc\x81\xe6\x96\x87"
     "a\xcc\x88\xcc\x81\xe5\xad\x97 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"
     "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xe7\xac\xa6"},
    {"attributes change between runs", 10,
     "\x1b[31m\xe4\xb8\xad\xe6\x96\x87\x1b[1;44m\xe5\xad\x97\xe7\xac\xa6\x1b[38;5;200;48;2;1;2;3m"
     "\xc3\xa9\xc3\xa8\x1b[0m\xe3\x83\x86\x1b]8;;https://example.com/\x1b\\\xe3\x82\xb9\x1b]8;;\x1b\\"},
    {"insert mode", 10, "abcdefgh\r\x1b[4h\xe4\xb8\xad\xc3\xa9\xe6\x96\x87\x1b[4l\xe5\xad\x97"},
    {"line-drawing set after a wide character", 10, "\x1b(0\xe4\xb8\xadlqkx\xe6\x96\x87\x1b(B\xe5\xad\x97q"},
    {"characters that take no place", 10, "\xe4\xb8\xad\xc2\x80\xe6\x96\x87\xe2\x80\x8b\xe5\xad\x97"},
    {"repeat after a run", 10, "\xe4\xb8\xad\xe6\x96\x87\x1b[3b\xc3\xa9\x1b[2b"},
    {"a long run scrolls into the scrollback", 10, times("\xc3\xa9\xe4\xb8\xad", 170) + "!"},
    {"odd columns left at the end of each row", 9, times("\xe4\xb8\xad\xe6\x96\x87\xc3\xa9", 20)},
    {"one column", 1, "\xe4\xb8\xad\xc3\xa9\xe6\x96\x87" + times("\xce\xb1", 5)},
    {"two columns", 2, "\xc3\xa9\xe4\xb8\xad\xe6\x96\x87\xc3\xa9\xc3\xa9\xe5\xad\x97"},
};

struct Outcome {
    std::vector<std::string> lines;
    int row, col;
};

// Every line of the buffer with its cells and wrap flag, and the cursor; one more character shows
// whether a wrap was pending.
Outcome run(const Case& c, const std::vector<std::string_view>& pieces) {
    Terminal t(c.cols, 4, 100);
    for (auto p : pieces) {
        t.feed(p);
    }
    Outcome out{{}, t.cursorRow(), t.cursorColumn()};
    t.feed("\xe2\x96\x88");
    for (size_t i = 0; i < t.lineCount(); ++i) {
        const Line* line = t.line(i);
        std::string text = line->isWrapped() ? "wrapped " : "";
        for (int col = 0; col < line->cellCount(); ++col) {
            const auto& cell = line->cell(col);
            text += line->cellText(col) + "/" + std::to_string(cell.width) + "/" +
                    std::to_string(cell.foreground.bits()) + "/" + std::to_string(cell.background.bits()) +
                    "/" + std::to_string(cell.style) + "/" + std::to_string(cell.link) + " ";
        }
        out.lines.push_back(text);
    }
    return out;
}

void expectSame(const Outcome& got, const Outcome& whole, const std::string& how) {
    EXPECT_EQ(got.lines, whole.lines) << how;
    EXPECT_EQ(got.row, whole.row) << how;
    EXPECT_EQ(got.col, whole.col) << how;
}

TEST(EngineCharacterRuns, ByteByByteLeavesWhatTheWholeRunLeaves) {
    for (const auto& c : kCases) {
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            bytes.push_back(std::string_view(c.bytes).substr(i, 1));
        }
        expectSame(run(c, bytes), run(c, {c.bytes}), c.name);
    }
}

TEST(EngineCharacterRuns, EveryCutLeavesWhatTheWholeRunLeaves) {
    for (const auto& c : kCases) {
        Outcome whole = run(c, {c.bytes});
        std::string_view s = c.bytes;
        for (size_t cut = 1; cut < s.size(); ++cut) {
            expectSame(run(c, {s.substr(0, cut), s.substr(cut)}), whole,
                       std::string(c.name) + ", cut at " + std::to_string(cut));
        }
    }
}

// What the runs must leave, spelled out, so that both ways agreeing on a wrong screen fails too.
TEST(EngineCharacterRuns, WideCharactersLandWhereTheyShould) {
    Terminal t(5, 3, 10);
    t.feed("a\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97");
    // "a中文" fill the first row but one column; 字 does not fit there and wraps.
    EXPECT_EQ(t.lineText(0), "a\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_TRUE(t.line(0)->isWrapped());
    EXPECT_EQ(t.lineText(1), "\xe5\xad\x97");
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 2);

    // A run starting on the second half of 字 blanks its first half.
    t.feed("\x1b[2;2H\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(t.lineText(1), " \xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(t.line(1)->cell(0).code, U'\0');
    EXPECT_EQ(t.line(1)->cell(0).width, 1);
    EXPECT_EQ(t.line(1)->cell(2).width, 2);
    EXPECT_EQ(t.line(1)->cell(3).width, 0);
}

} // namespace
