// Search over screen and scrollback (plain or ignoring case, forward or backward, across wrapped
// lines) and the selection model (character, word, line, block), as the pane view's find bar,
// copy and double-click use them.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

// Rows of the buffer (12 columns, 4 on screen, so rows 0-3 are scrollback):
//   0 "alpha beta g"  wrapped     4 "café cafe"   (é as e and a combining acute)
//   1 "amma"                      5 "日本語 x"     (three wide characters)
//   2 "BETA Beta be"  wrapped     6 "ПРИВЕТ мир"
//   3 "ta"                        7 "end"
std::unique_ptr<Terminal> sample() {
    // 12 columns, 4 screen rows and room for 100 scrollback lines; lines longer than 12 columns
    // wrap onto the next row.
    auto t = std::make_unique<Terminal>(12, 4, 100);
    t->feed("alpha beta gamma\r\nBETA Beta beta\r\ncafe\xcc\x81 cafe\r\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
            "x\r\n"
            "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 \xd0\xbc\xd0\xb8\xd1\x80\r\nend");
    return t;
}

TEST(Search, FindsTextOnScreenAndInScrollback) {
    auto t = sample();
    // With 8 rows in use and 4 on screen, rows 0 to 3 are in the scrollback.
    ASSERT_EQ(t->screenTop(), 4u);
    // The é stays as e followed by the combining acute bytes, so a search for "cafe" must not stop
    // inside it.
    ASSERT_EQ(t->lineText(4), "cafe\xcc\x81 cafe");
    const auto fwd = SearchDirection::Forward;
    const auto back = SearchDirection::Backward;
    // first and last are both inclusive cells, so "beta" at {0,6} to {0,9} spans four columns.
    struct Case {
        const char* name;
        std::string needle;
        BufferPoint from;
        SearchOptions options;
        std::optional<SearchHit> hit;
    } cases[] = {
        {"across a wrapped row", "gamma", {0, 0}, {fwd, false}, SearchHit{{0, 11}, {1, 3}}},
        {"first from the top", "beta", {0, 0}, {fwd, false}, SearchHit{{0, 6}, {0, 9}}},
        {"a start at `from` counts", "beta", {0, 6}, {fwd, false}, SearchHit{{0, 6}, {0, 9}}},
        {"next, wrapped into the screen", "beta", {0, 7}, {fwd, false}, SearchHit{{2, 10}, {3, 1}}},
        {"ignoring case", "beta", {0, 7}, {fwd, true}, SearchHit{{2, 0}, {2, 3}}},
        {"backward from the end", "beta", {8, 0}, {back, false}, SearchHit{{2, 10}, {3, 1}}},
        {"backward ignoring case", "BETA", {2, 10}, {back, true}, SearchHit{{2, 5}, {2, 8}}},
        {"nothing before the first", "beta", {0, 6}, {back, false}, std::nullopt},
        {"not across a line end", "ammaBETA", {0, 0}, {fwd, true}, std::nullopt},
        {"whole cells only: e is not é", "cafe", {4, 0}, {fwd, false}, SearchHit{{4, 5}, {4, 8}}},
        {"a cluster matches whole", "cafe\xcc\x81", {0, 0}, {fwd, false}, SearchHit{{4, 0}, {4, 3}}},
        {"wide characters", "\xe8\xaa\x9e x", {0, 0}, {fwd, false}, SearchHit{{5, 4}, {5, 7}}},
        {"Cyrillic ignoring case",
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         {0, 0},
         {fwd, true},
         SearchHit{{6, 0}, {6, 5}}},
        {"Cyrillic with case",
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         {0, 0},
         {fwd, false},
         std::nullopt},
        {"absent", "delta", {0, 0}, {fwd, true}, std::nullopt},
        {"empty", "", {0, 0}, {fwd, false}, std::nullopt},
        {"from past the end", "end", {9, 0}, {fwd, false}, std::nullopt},
        {"the last line", "end", {9, 0}, {back, false}, SearchHit{{7, 0}, {7, 2}}},
    };
    // Hits print as row:col-row:col, so a mismatch shows both positions, with "none" for no hit.
    auto show = [](const std::optional<SearchHit>& h) {
        return h ? std::to_string(h->first.row) + ":" + std::to_string(h->first.col) + "-" +
                       std::to_string(h->last.row) + ":" + std::to_string(h->last.col)
                 : std::string("none");
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(t->screen().search(c.needle, c.from, c.options)), show(c.hit)) << c.name;
    }
}

TEST(Search, WalksEveryMatchBothWays) {
    // 20 columns, 3 rows and 50 lines of scrollback keep all 30 lines, and no "row i needle" text
    // reaches 20 columns. So row i holds line i, and the needle sits on rows 0, 7, 14, 21 and 28.
    Terminal t(20, 3, 50);
    for (int i = 0; i < 30; ++i) {
        t.feed("row " + std::to_string(i) + (i % 7 == 0 ? " needle" : "") + "\r\n");
    }
    std::vector<size_t> forward, backward;
    // A forward match starting at `from` counts, so the next search starts one column past the
    // hit, or it would find the same hit forever.
    for (auto hit = t.screen().search("needle", {0, 0}); hit;
         hit = t.screen().search("needle", {hit->first.row, hit->first.col + 1})) {
        forward.push_back(hit->first.row);
    }
    // The search starts at lineCount, past the last row. Going backward, a match starting at
    // `from` does not count (see "nothing before the first"), so passing the hit's own start moves
    // on to the previous one.
    for (auto hit = t.screen().search("needle", {t.lineCount(), 0}, {SearchDirection::Backward}); hit;
         hit = t.screen().search("needle", hit->first, {SearchDirection::Backward})) {
        // Inserting at the front puts the backward hits in ascending order, so they compare
        // directly with the forward ones.
        backward.insert(backward.begin(), hit->first.row);
    }
    EXPECT_EQ(forward, (std::vector<size_t>{0, 7, 14, 21, 28}));
    EXPECT_EQ(backward, forward);
}

std::string selected(const Terminal& t, SelectionMode mode, BufferPoint anchor, BufferPoint head) {
    // linePoint turns buffer rows into points tied to lines, which Selection keeps.
    Selection s(mode, t.screen().linePoint(anchor));
    s.extend(t.screen().linePoint(head));
    return t.screen().selectedText(s);
}

// For {0,6} to {1,1}, row 0 gives "beta g" and row 1 gives "am" with no newline, because row 0 is
// wrapped. For {1,2} to {2,3}, row 1 ends a line, so a newline goes between "ma" and "BETA".
TEST(Selection, TextOfEachMode) {
    auto t = sample();
    struct Case {
        const char* name;
        SelectionMode mode;
        BufferPoint anchor, head;
        std::string text;
    } cases[] = {
        {"characters across a wrap", SelectionMode::Character, {0, 6}, {1, 1}, "beta gam"},
        {"the same dragged backwards", SelectionMode::Character, {1, 1}, {0, 6}, "beta gam"},
        {"characters across a line end", SelectionMode::Character, {1, 2}, {2, 3}, "ma\nBETA"},
        {"the second half of a wide character", SelectionMode::Character, {5, 3}, {5, 3}, "\xe6\x9c\xac"},
        {"a word wrapped across rows", SelectionMode::Word, {1, 1}, {1, 1}, "gamma"},
        {"from word to word", SelectionMode::Word, {0, 2}, {0, 7}, "alpha beta"},
        {"a word of wide characters",
         SelectionMode::Word,
         {5, 3},
         {5, 3},
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"a word with its accent", SelectionMode::Word, {4, 1}, {4, 1}, "cafe\xcc\x81"},
        {"a line with its continuation", SelectionMode::Line, {1, 0}, {1, 0}, "alpha beta gamma"},
        {"two lines", SelectionMode::Line, {3, 1}, {4, 0}, "BETA Beta beta\ncafe\xcc\x81 cafe"},
        {"a block", SelectionMode::Block, {2, 3}, {4, 0}, "BETA\nta\ncafe\xcc\x81"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selected(*t, c.mode, c.anchor, c.head), c.text) << c.name;
    }
}

TEST(Selection, WordsKeepPathPunctuationAndStopAtOthers) {
    // There is no scrollback. The path covers columns 4 to 24, so column 12 is its 'l', 25 is the
    // comma and 28 is the 'o' of "ok".
    Terminal t(40, 3, 0);
    t.feed("see ~/src/file-name_2.txt, (ok)");
    EXPECT_EQ(selected(t, SelectionMode::Word, {0, 12}, {0, 12}), "~/src/file-name_2.txt");
    EXPECT_EQ(selected(t, SelectionMode::Word, {0, 25}, {0, 25}), ",") << "other characters one at a time";
    EXPECT_EQ(selected(t, SelectionMode::Word, {0, 28}, {0, 28}), "ok");
}

TEST(Selection, SpansContainTheirCells) {
    auto t = sample();
    Selection chars(SelectionMode::Character, t->screen().linePoint({0, 6}));
    chars.extend(t->screen().linePoint({2, 2}));
    auto span = t->screen().resolve(chars);
    ASSERT_TRUE(span);
    // The middle row 1 lies wholly inside a character span. (0,5) is before its start and (2,3) is
    // after its end.
    EXPECT_TRUE(span->contains(1, 11));
    EXPECT_TRUE(span->contains(0, 6));
    EXPECT_FALSE(span->contains(0, 5));
    EXPECT_FALSE(span->contains(2, 3));

    // The block covers rows 2 to 4 and only columns 1 to 3, so (3,4) is outside its columns and
    // (5,2) is below its last row.
    Selection block(SelectionMode::Block, t->screen().linePoint({2, 3}));
    block.extend(t->screen().linePoint({4, 1}));
    span = t->screen().resolve(block);
    ASSERT_TRUE(span);
    EXPECT_TRUE(span->contains(3, 2));
    EXPECT_FALSE(span->contains(3, 4));
    EXPECT_FALSE(span->contains(5, 2));
    // A default Selection resolves to no span.
    EXPECT_FALSE(t->screen().resolve(Selection()).has_value());
}

TEST(Selection, StaysOnItsTextWhileOutputScrollsUntilTheTextIsGone) {
    // Only 5 lines of scrollback. After "sixth" there are 6 lines and "second" is still kept;
    // after "11" there are 11, with 3 on screen and 5 kept above, so first, second and third are
    // gone.
    Terminal t(20, 3, 5);
    t.feed("first\r\nsecond\r\nthird");
    Selection s(SelectionMode::Word, t.screen().linePoint({1, 2}));
    EXPECT_EQ(t.screen().selectedText(s), "second");
    t.feed("\r\nfourth\r\nfifth\r\nsixth");
    EXPECT_EQ(t.screen().selectedText(s), "second");
    t.feed("\r\n7\r\n8\r\n9\r\n10\r\n11");
    EXPECT_FALSE(t.screen().resolve(s).has_value());
    EXPECT_EQ(t.screen().selectedText(s), "");
}

} // namespace
