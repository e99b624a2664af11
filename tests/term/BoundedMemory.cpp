// Memory follows what is shown, whatever a program or a client asks: the largest size and back,
// clears and resets at that size, long scrollbacks, the cluster and link tables, the parser's
// string buffer. Checked by the engine's own accounting and by the C library's heap figures.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <random>

using namespace welmo::term;

namespace {

constexpr size_t kMiB = 1 << 20;

size_t heapInUse() {
    struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::string randomLines(size_t count, int width, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> ch(0x21, 0x7E);
    std::string out;
    out.reserve(count * size_t(width + 2));
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < width; ++c) {
            out += char(c % 9 == 8 ? ' ' : ch(rng));
        }
        out += "\r\n";
    }
    return out;
}

TEST(BoundedMemory, TheLargestSizeAndBackGivesTheMemoryBack) {
    size_t heapBefore = heapInUse();
    Terminal t(200, 50, 2000);
    t.feed(randomLines(100, 150, 1));
    size_t small = t.memoryUsage();
    t.resize(Terminal::kMaxColumns, Terminal::kMaxRows);
    EXPECT_LT(t.memoryUsage(), small + 4 * kMiB) << "a larger size alone stores no cells";

    // Full screens on both buffers at that size really are held while they are shown.
    std::string screenful(size_t(Terminal::kMaxColumns) * Terminal::kMaxRows, 'y');
    t.feed("\x1b[H" + screenful + "\x1b[?1049h\x1b[H" + screenful);
    EXPECT_GT(t.memoryUsage(), 200 * kMiB);
    t.feed("\x1b[?1049l");
    t.resize(200, 50);
    EXPECT_LT(t.memoryUsage(), 64 * kMiB);
    EXPECT_LT(heapInUse() - std::min(heapInUse(), heapBefore), 64 * kMiB);
    EXPECT_EQ(t.lineText(t.screenTop() + size_t(t.cursorRow())), std::string(200, 'y'));
}

TEST(BoundedMemory, ClearsAndResetsAtTheLargestSizeStoreNoCells) {
    Terminal t(Terminal::kMaxColumns, Terminal::kMaxRows, 1000);
    const std::string cases[] = {
        "\x1b[44m\x1b[2J",                       // a coloured clear
        "\x1b[45m\x1b[H\x1b[J\x1b[1J\x1b[2K",    // erase below, above and the line
        "\x1b[46m\x1b[9999X\x1b[999M\x1b[999L",  // erase characters, delete and insert lines
        "\x1b#8",                                // the alignment pattern
        "\x1b[m\x1b[Hx\x1b[99999999b",           // a screenful of one repeated character
        "\x1b[?1049h\x1b[41m\x1b[2J\x1b[?1049l", // the alternate screen cleared in colour
        "\x1b"
        "c", // a reset
    };
    for (const auto& c : cases) {
        t.feed(c);
        EXPECT_LT(t.memoryUsage(), 4 * kMiB) << testing::PrintToString(c);
    }
}

TEST(BoundedMemory, TheAlternateScreenIsMadeWhenFirstEntered) {
    Terminal t(80, 24, 100);
    t.feed("text\x1b[?1047l\x1b[?47l");
    EXPECT_FALSE(t.screen().hasAlternate());
    t.feed("\x1b[?1049h");
    EXPECT_TRUE(t.screen().hasAlternate());
    t.feed("\x1b"
           "c");
    EXPECT_FALSE(t.screen().hasAlternate()) << "a reset frees it again";
}

TEST(BoundedMemory, ALongScrollbackIsStoredCompactlyAndFoundById) {
    size_t heapBefore = heapInUse();
    Terminal t(200, 50, 200000);
    t.feed(randomLines(200050, 200, 2));
    ASSERT_EQ(t.screenTop(), 200000u);
    // 200 characters a line: about 50 MB, where a cell each costs 640 MB.
    EXPECT_LT(t.memoryUsage(), 80 * kMiB);
    EXPECT_LT(heapInUse() - std::min(heapInUse(), heapBefore), 80 * kMiB);
    for (size_t index :
         {size_t(0), size_t(1), size_t(123456), size_t(199999), size_t(200000), size_t(200049)}) {
        ASSERT_NE(t.line(index), nullptr);
        EXPECT_EQ(t.rowOfLine(t.line(index)->id()), index);
    }
    EXPECT_EQ(t.line(5)->text(false).size(), 200u);
}

TEST(BoundedMemory, LinesInsertedAboveOthersAreFoundAfterTheyScrollOff) {
    Terminal t(20, 6, 100);
    for (int round = 0; round < 20; ++round) {
        // New lines made in the middle of the screen scroll off before older ones below them.
        t.feed("\x1b[3;1H\x1b[2Linserted " + std::to_string(round) + "\x1b[6;1H\r\n\r\n\r\n\r\n");
    }
    for (size_t i = 0; i < t.lineCount(); ++i) {
        EXPECT_EQ(t.rowOfLine(t.line(i)->id()), i) << "line " << i << " " << t.lineText(i);
    }
    EXPECT_FALSE(t.rowOfLine(0).has_value());
}

std::string acuteMarks(size_t n) {
    // Three combining marks from U+0300-U+036F: a distinct cluster for every n below 112^3.
    std::string s;
    for (size_t k : {n / 112 / 112 % 112, n / 112 % 112, n % 112}) {
        char32_t c = char32_t(0x300 + k);
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

TEST(BoundedMemory, ClustersNoCellHoldsAreReclaimed) {
    Terminal t(20, 4, 10);
    t.feed("\xe2\x9d\xa4\xef\xb8\x8f kept");
    for (size_t i = 0; i < 40000; ++i) {
        t.feed("\x1b[2;1Ha" + acuteMarks(i));
    }
    t.feed("\r\ne\xcc\x81");
    EXPECT_EQ(t.line(t.screenTop() + size_t(t.cursorRow()))->cellText(0), "e\xcc\x81")
        << "accents still join";
    EXPECT_EQ(t.line(0)->cellText(0), "\xe2\x9d\xa4\xef\xb8\x8f") << "a cluster still shown keeps its id";
    EXPECT_LE(t.screen().graphemes().size(), GraphemeTable::kMaxClusters);

    t.feed("\x1b]8;;https://x/\x07link\x1b"
           "c");
    EXPECT_EQ(t.screen().graphemes().size(), 0u) << "a reset empties the tables";
    EXPECT_EQ(t.screen().links().size(), 0u);
}

TEST(BoundedMemory, LargeStringBuffersAreGivenBack) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    t.feed("\x1b]52;c;" + std::string(3 * kMiB, 'Q') + "\x07");
    EXPECT_EQ(rec.events.size(), 1u); // the clipboard write
    EXPECT_LT(t.memoryUsage(), kMiB);
    t.feed("\x1b]52;c;" + std::string(Parser::kMaxStringLength + kMiB, 'Q'));
    EXPECT_LT(t.memoryUsage(), kMiB) << "an overlong string is dropped as it goes";
    t.feed("\x07\x1b]2;after\x07");
    EXPECT_EQ(t.title(), "after");
}

} // namespace
