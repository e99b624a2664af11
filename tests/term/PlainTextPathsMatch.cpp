// Plain ASCII text is written a run at a time and stored in the scrollback a run at a time; a
// control sequence's parameters are read in one loop. Whatever the mixture, the buffer must be
// the one the same bytes leave when each arrives alone, and a line read back from the scrollback
// must be the line as it stood on the screen. The scrollback's entries turn in place at its limit.
#include "term/engine/Scrollback.hpp"
#include "term/engine/Terminal.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace welmo::term;

namespace {

// What a random stream may hold besides plain text, line breaks and colours.
enum Extra : unsigned {
    kWide = 1,        // wide characters, accented letters and combining marks
    kInsert = 2,      // insert mode switched on and off
    kLineDrawing = 4, // the DEC line-drawing set, through ESC ( 0 and through SO with ESC ) 0
    kNoWrap = 8,      // autowrap switched off and on
    kEdits = 16,      // moves, erases, inserted and deleted cells, repeats, tabs, backspaces
    kLinks = 32,      // hyperlinks
};

struct Case {
    const char* name;
    int cols;
    unsigned extras;
};

const Case kCases[] = {
    {"plain text and colours", 80, 0},
    {"wrap at the edge of a narrow screen", 7, 0},
    {"one column", 1, kEdits},
    {"wide characters at the edge", 9, kWide},
    {"insert mode", 20, kInsert | kWide},
    {"line drawing must not take the plain path", 16, kLineDrawing},
    {"autowrap off", 12, kNoWrap | kWide},
    {"edits inside lines", 30, kEdits | kWide},
    {"links", 25, kLinks},
    {"everything at once", 11, kWide | kInsert | kLineDrawing | kNoWrap | kEdits | kLinks},
};

// Bytes that only ever move along a line or down it.
std::string randomStream(std::mt19937& rng, unsigned extras, size_t size) {
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    const char* colours[] = {"\x1b[31m", "\x1b[1;44m", "\x1b[38;5;200m", "\x1b[48;2;1;2;3m",
                             "\x1b[0m",  "\x1b[7;4m",  "\x1b[m",         "\x1b[;32m"};
    const char* breaks[] = {"\r\n", "\n", "\r", "\r\n\r\n"};
    const char* wide[] = {"\xe4\xb8\xad", "\xe6\x96\x87\xe5\xad\x97", "\xc3\xa9", "e\xcc\x81",
                          "\xe2\x94\x80"};
    const char* edits[] = {"\x1b[5D", "\x1b[3C", "\x1b[G",  "\x1b[12G", "\x1b[K", "\x1b[1K", "\x1b[2P",
                           "\x1b[3@", "\x1b[4X", "\x1b[3b", "\t",       "\b",     "\x1b[2K"};
    std::string out;
    while (out.size() < size) {
        switch (pick(12)) {
        case 0:
            out += colours[pick(std::size(colours))];
            break;
        case 1:
            out += breaks[pick(std::size(breaks))];
            break;
        case 2:
            if (extras & kWide) {
                out += wide[pick(std::size(wide))];
            }
            break;
        case 3:
            if (extras & kInsert) {
                out += pick(2) ? "\x1b[4h" : "\x1b[4l";
            }
            break;
        case 4:
            if (extras & kLineDrawing) {
                const char* sets[] = {"\x1b(0", "\x1b(B", "\x1b)0\x0e", "\x0f"};
                out += sets[pick(std::size(sets))];
            }
            break;
        case 5:
            if (extras & kNoWrap) {
                out += pick(2) ? "\x1b[?7l" : "\x1b[?7h";
            }
            break;
        case 6:
            if (extras & kEdits) {
                out += edits[pick(std::size(edits))];
            }
            break;
        case 7:
            if (extras & kLinks) {
                out += pick(2) ? "\x1b]8;;https://example.com/a\x1b\\" : "\x1b]8;;\x07";
            }
            break;
        default: {
            // A run of printable ASCII, from a letter to more than a row.
            size_t n = 1 + pick(pick(4) == 0 ? 200 : 12);
            for (size_t i = 0; i < n; ++i) {
                out += char(0x20 + pick(0x5F));
            }
        }
        }
    }
    return out;
}

std::string cells(const Line& line) {
    std::string text = line.isWrapped() ? "wrapped " : "";
    for (int col = 0; col < line.cellCount(); ++col) {
        const Cell& c = line.cell(col);
        text += std::to_string(c.code) + "/" + std::to_string(c.width) + "/" +
                std::to_string(c.foreground.bits()) + "/" + std::to_string(c.background.bits()) + "/" +
                std::to_string(c.style) + "/" + std::to_string(c.link) + " ";
    }
    return text;
}

struct Outcome {
    std::vector<std::string> lines;
    int col = 0;
};

Outcome outcome(const Terminal& t) {
    Outcome out;
    out.col = t.cursorColumn();
    for (size_t i = 0; i < t.lineCount(); ++i) {
        out.lines.push_back(cells(*t.line(i)));
    }
    return out;
}

constexpr int kRows = 4;

TEST(PlainTextPaths, RunsLeaveWhatSingleBytesLeaveAndTheScrollbackKeepsEveryCell) {
    for (const auto& c : kCases) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::mt19937 rng(seed * 7919 + unsigned(c.cols));
            std::string bytes = randomStream(rng, c.extras, 3000);
            std::string where = std::string(c.name) + ", seed " + std::to_string(seed);

            // Whole: runs take the plain path, lines leave through the scrollback.
            Terminal whole(c.cols, kRows, 100000);
            whole.feed(bytes);
            // One byte at a time: every character is written alone.
            Terminal single(c.cols, kRows, 100000);
            for (char b : bytes) {
                single.feed(std::string_view(&b, 1));
            }
            Outcome a = outcome(whole);
            Outcome b = outcome(single);
            ASSERT_EQ(a.lines.size(), b.lines.size()) << where;
            for (size_t i = 0; i < a.lines.size(); ++i) {
                ASSERT_EQ(a.lines[i], b.lines[i]) << where << ", line " << i;
            }
            EXPECT_EQ(a.col, b.col) << where;

            // Every line of a screen tall enough never to scroll, as the screen built it, goes
            // into a scrollback and must come back cell for cell.
            Terminal tall(c.cols, Screen::kMaxRows, 0);
            tall.feed(bytes);
            ASSERT_GT(whole.screen().screenTop(), 0u) << where << ": nothing reached the scrollback";
            Scrollback sb(Screen::kMaxRows);
            for (size_t i = 0; i < tall.lineCount(); ++i) {
                sb.push(*tall.line(i));
            }
            Line back;
            for (size_t i = 0; i < tall.lineCount(); ++i) {
                sb.read(i, back, nullptr);
                const Line& line = *tall.line(i);
                ASSERT_EQ(back.id(), line.id()) << where << ", line " << i;
                ASSERT_TRUE(back.tail() == line.tail()) << where << ", line " << i;
                ASSERT_EQ(cells(back), cells(line)) << where << ", line " << i;
            }
        }
    }
}

// What the paths must leave, spelled out, so that both ways agreeing on a wrong screen fails too.
TEST(PlainTextPaths, CharsetsAndInsertModeLeaveTheScreenTheyShould) {
    struct Spelled {
        const char* name;
        int cols;
        std::string bytes;
        std::vector<std::string> rows;
        int col;
    };
    const Spelled cases[] = {
        {"line drawing maps its letters",
         10,
         "\x1b(0lqqk\x1b(Bq",
         {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90q"},
         5},
        {"shift out uses G1", 10, "\x1b)0a\x0eqx\x0fq", {"a\xe2\x94\x80\xe2\x94\x82q"}, 4},
        {"insert pushes the row right", 8, "abcdef\r\x1b[4hXY\x1b[4l", {"XYabcdef"}, 2},
        {"insert pushes cells off the end", 6, "abcdef\r\x1b[4hXYZ", {"XYZabc"}, 3},
        {"wrap at the edge", 4, "abcdefghij", {"abcd", "efgh", "ij"}, 2},
        {"no wrap keeps the last character", 4, "\x1b[?7labcdefg", {"abcg"}, 3},
    };
    for (const auto& s : cases) {
        Terminal t(s.cols, 3, 100);
        t.feed(s.bytes);
        for (size_t r = 0; r < s.rows.size(); ++r) {
            EXPECT_EQ(t.lineText(r), s.rows[r]) << s.name << ", row " << r;
        }
        EXPECT_EQ(t.cursorColumn(), s.col) << s.name;
    }
}

Line numbered(LineId id, int cols) {
    Line line;
    line.reset(id, cols, Cell{}, nullptr);
    std::string text = "line " + std::to_string(id);
    Cell* dst = line.overwrite(0, int(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        dst[i] = Cell{};
        dst[i].code = char32_t(text[i]);
    }
    return line;
}

TEST(PlainTextPaths, TheScrollbackTurnsInPlaceAtItsLimit) {
    constexpr size_t kLimit = 100;
    Scrollback sb(kLimit);
    size_t memoryWhenFull = 0;
    for (LineId id = 1; id <= 5 * kLimit; ++id) {
        size_t dropped = sb.push(numbered(id, 40));
        ASSERT_EQ(dropped, id > kLimit ? 1u : 0u) << id;
        ASSERT_EQ(sb.size(), std::min<size_t>(id, kLimit));
        if (id == kLimit + 1) {
            memoryWhenFull = sb.memoryUsage();
        } else if (id > kLimit + 1) {
            ASSERT_LE(sb.memoryUsage(), memoryWhenFull) << "a full scrollback grew at line " << id;
        }
    }
    // The newest kLimit lines, oldest first, each found by its id; the dropped ones are gone.
    Line read;
    for (size_t i = 0; i < sb.size(); ++i) {
        LineId id = 4 * kLimit + 1 + i;
        sb.read(i, read, nullptr);
        ASSERT_EQ(read.id(), id);
        ASSERT_EQ(read.text(), "line " + std::to_string(id));
        ASSERT_EQ(sb.find(id), std::optional<size_t>(i));
    }
    EXPECT_EQ(sb.find(4 * kLimit), std::nullopt);
    EXPECT_EQ(sb.find(1), std::nullopt);
    EXPECT_EQ(sb.firstSequence(), 4 * kLimit);

    // Lines taken back from the newest end, and new ones after them, across the ring's seam.
    for (int i = 0; i < 30; ++i) {
        sb.popBack(read, nullptr);
        ASSERT_EQ(read.id(), 5 * kLimit - LineId(i));
    }
    // A line out of order (inserted above lines made after it) is found too.
    sb.push(numbered(7, 40));
    EXPECT_EQ(sb.find(7), std::optional<size_t>(sb.size() - 1));
    for (LineId id = 1000; id < 1000 + kLimit; ++id) {
        sb.push(numbered(id, 40));
    }
    EXPECT_EQ(sb.size(), kLimit);
    EXPECT_EQ(sb.find(7), std::nullopt);
    for (size_t i = 0; i < sb.size(); ++i) {
        sb.read(i, read, nullptr);
        ASSERT_EQ(read.id(), 1000 + i);
        ASSERT_EQ(sb.find(1000 + i), std::optional<size_t>(i));
    }

    // A lower limit drops the oldest and gives memory back; a higher one lets it grow again.
    size_t before = sb.memoryUsage();
    EXPECT_EQ(sb.setLimit(10), kLimit - 10);
    EXPECT_LT(sb.memoryUsage(), before);
    sb.read(0, read, nullptr);
    EXPECT_EQ(read.id(), 1000 + kLimit - 10);
    sb.setLimit(kLimit);
    for (LineId id = 5000; id < 5000 + kLimit; ++id) {
        sb.push(numbered(id, 40));
    }
    EXPECT_EQ(sb.size(), kLimit);
    sb.read(kLimit - 1, read, nullptr);
    EXPECT_EQ(read.id(), 5000 + kLimit - 1);
    EXPECT_EQ(sb.clear(), kLimit);
    EXPECT_EQ(sb.size(), 0u);
}

} // namespace
