// The screen model: scrollback by buffer index with stable line ids, scroll regions, alternate
// screens, resizing, cursor saving, insert and origin modes, wide characters and resets.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) {
        s += "L" + std::to_string(i) + "\r\n";
    }
    return s;
}

TEST(ScreenModel, ScrollbackKeepsLineIdsAndDropsTheOldest) {
    Terminal t(20, 5, 10);
    t.feed(lines(1, 4));
    const LineId first = t.line(0)->id();
    t.feed(lines(5, 8)); // L1..L4 scroll off into the scrollback
    EXPECT_EQ(t.screenTop(), 4u);
    EXPECT_EQ(t.lineText(0), "L1");
    EXPECT_EQ(t.rowOfLine(first), 0u);
    EXPECT_EQ(t.line(0)->id(), first);

    t.feed(lines(9, 30));
    EXPECT_EQ(t.lineCount(), 15u); // 10 of scrollback and 5 rows, the last one empty
    EXPECT_EQ(t.lineText(0), "L17");
    EXPECT_FALSE(t.rowOfLine(first).has_value());
    EXPECT_EQ(t.line(t.lineCount()), nullptr);

    t.setScrollbackLimit(3);
    EXPECT_EQ(t.lineCount(), 8u);
    EXPECT_EQ(t.lineText(0), "L24");
    EXPECT_EQ(t.lineText(t.screenTop() + 3), "L30");
}

TEST(ScreenModel, ClearingTheScreenAndScrollbackForgetsTheirLines) {
    Terminal t(20, 5, 10);
    t.feed(lines(1, 8));
    LineId onScreen = t.line(t.screenTop())->id();
    LineId scrolled = t.line(0)->id();
    t.feed("\x1b[2J");
    EXPECT_FALSE(t.rowOfLine(onScreen).has_value());
    EXPECT_EQ(t.rowOfLine(scrolled), 0u);
    t.feed("\x1b[3J");
    EXPECT_EQ(t.screenTop(), 0u);
    EXPECT_FALSE(t.rowOfLine(scrolled).has_value());
}

TEST(ScreenModel, RegionAtTheTopFeedsTheScrollbackOthersDoNot) {
    Terminal t(10, 6, 20);
    t.feed("\x1b[1;3r\x1b[3;1Ha\nb\nc\n");
    EXPECT_EQ(t.screenTop(), 3u); // a scrolled region starting at the top keeps its lines
    EXPECT_EQ(t.lineText(0), "");
    t.feed("\x1b[2;4r\x1b[4;1Hx\ny\nz\n");
    EXPECT_EQ(t.screenTop(), 3u);
    t.feed("\x1b[r\x1b[?1049h\x1b[6;1H\n\n\n");
    EXPECT_EQ(t.screenTop(), 0u); // the alternate screen keeps none
    EXPECT_EQ(t.lineCount(), 6u);
}

TEST(ScreenModel, RowsBelowTheRegionStayWhenTheRegionScrolls) {
    Terminal t(10, 6, 20);
    t.feed("\x1b[6;1Hstatus\x1b[1;5r\x1b[5;1H1\r\n2\r\n3\r\n");
    EXPECT_EQ(t.lineText(t.screenTop() + 5), "status");
    EXPECT_EQ(t.lineText(t.screenTop() + 4), "");
    EXPECT_EQ(t.lineText(t.screenTop() + 3), "3");
}

TEST(ScreenModel, AlternateScreenModes) {
    struct Case {
        const char* name;
        std::string enter, leave;
        bool keepsAltText;   // alternate text still there on re-entering with 47
        bool restoresCursor; // the main cursor comes back
    } cases[] = {
        {"47", "\x1b[?47h", "\x1b[?47l", true, false},
        {"1047", "\x1b[?1047h", "\x1b[?1047l", false, false},
        {"1049", "\x1b[?1049h", "\x1b[?1049l", true, true}, // cleared on the way in
    };
    for (const auto& c : cases) {
        termtest::Recorder rec;
        Terminal t(20, 5, 10, &rec);
        t.feed("main\x1b[3;4H");
        t.feed(c.enter);
        EXPECT_TRUE(t.isAlternateScreen()) << c.name;
        t.feed("\x1b[1;1Halt");
        t.feed(c.leave);
        EXPECT_FALSE(t.isAlternateScreen()) << c.name;
        EXPECT_EQ(t.lineText(0), "main") << c.name;
        EXPECT_EQ(t.cursorRow() == 2 && t.cursorColumn() == 3, c.restoresCursor) << c.name;
        t.feed("\x1b[?47h");
        EXPECT_EQ(t.lineText(0) == "alt", c.keepsAltText) << c.name;
        EXPECT_EQ(rec.events.front(), "alt:on") << c.name;
    }
}

TEST(ScreenModel, ResizeKeepsTheCursorLineAndPullsScrollbackBack) {
    Terminal t(20, 6, 50);
    t.feed(lines(1, 10) + "prompt");
    EXPECT_EQ(t.cursorRow(), 5);
    t.resize(20, 3);
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.lineText(t.screenTop() + 2), "prompt");
    EXPECT_EQ(t.lineText(t.screenTop()), "L9");
    t.resize(20, 8);
    EXPECT_EQ(t.lineText(t.screenTop() + t.cursorRow()), "prompt");
    EXPECT_EQ(t.cursorRow(), 7);
    EXPECT_EQ(t.lineText(t.screenTop()), "L4");

    Terminal u(20, 6, 50);
    u.feed("top\x1b[2;1H");
    u.resize(20, 3); // rows below the cursor go first
    EXPECT_EQ(u.lineText(u.screenTop()), "top");
    EXPECT_EQ(u.screenTop(), 0u);
    u.resize(8, 3);
    u.feed("\x1b[1;1H123456789");
    EXPECT_EQ(u.lineText(u.screenTop()), "12345678");
    EXPECT_EQ(u.lineText(u.screenTop() + 1), "9");
    u.resize(100000, 0); // clamped, never refused
    EXPECT_EQ(u.cols(), Terminal::kMaxColumns);
    EXPECT_EQ(u.rows(), 1);
}

TEST(ScreenModel, WideCharactersAndClusters) {
    Terminal t(10, 4, 0);
    t.feed("\xe6\x97\xa5x");
    const Line& l = *t.line(0);
    EXPECT_EQ(l.cell(0).width, 2);
    EXPECT_EQ(l.cell(1).width, 0);
    EXPECT_EQ(l.cellText(0), "\xe6\x97\xa5");
    EXPECT_EQ(t.cursorColumn(), 3);

    t.feed("\x1b[1;2Hy"); // writing over the second half blanks the first
    EXPECT_EQ(t.lineText(0), " yx");

    t.feed("\r\n"
           "a\xcc\x81\xcc\x82"
           "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"
           "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab");
    const Line& m = *t.line(1);
    EXPECT_EQ(m.cellText(0), "a\xcc\x81\xcc\x82");
    // Columns as programs count them (wcwidth): the skin tone takes two of its own, as it does in
    // bash's count of the line, and each regional indicator one.
    EXPECT_EQ(m.cellText(1), "\xf0\x9f\x91\x8d");
    EXPECT_EQ(m.cell(1).width, 2);
    EXPECT_EQ(m.cellText(3), "\xf0\x9f\x8f\xbd");
    EXPECT_EQ(m.cell(3).width, 2);
    EXPECT_EQ(m.cellText(5), "\xf0\x9f\x87\xa9");
    EXPECT_EQ(m.cell(5).width, 1);
    EXPECT_EQ(m.cellText(6), "\xf0\x9f\x87\xaa");
    EXPECT_EQ(m.cellText(7), "\xf0\x9f\x87\xab");
    EXPECT_EQ(t.cursorColumn(), 8);

    t.feed("\r\n\x1b[10G\xe6\x97\xa5"); // a wide character does not fit the last column
    EXPECT_EQ(t.lineText(2), "");
    EXPECT_TRUE(t.line(2)->isWrapped());
    EXPECT_EQ(t.lineText(3), "\xe6\x97\xa5");
}

TEST(ScreenModel, MarksJoinTheCellBeforeTheCursorWhateverCameBetween) {
    const std::string acute = "\xcc\x81";
    struct Case {
        const char* name;
        int cols;
        std::string input;
        std::string row0;
        int cursor;
    } cases[] = {
        {"right after its base", 10, "e" + acute, "e" + acute, 1},
        {"after a colour change", 10, "e\x1b[31m" + acute, "e" + acute, 1},
        // vim writes the base, moves the cursor back to just after it, then the mark.
        {"after the cursor moved back behind it", 10, "e\x1b[5;5Hx\x1b[1;2H" + acute, "e" + acute, 1},
        {"onto the cell left of a moved cursor", 10, "abc\x1b[1;3H" + acute + "X", "ab" + acute + "X", 3},
        {"after the OSC of a title", 10, "e\x1b]2;t\x07" + acute, "e" + acute, 1},
        {"presentation selector after a move", 10, "\xe2\x9d\xa4\x1b[1;2H\xef\xb8\x8f",
         "\xe2\x9d\xa4\xef\xb8\x8f", 1},
        {"onto a wide character", 10, "\xe6\x97\xa5\x1b[1;3H" + acute + "X", "\xe6\x97\xa5" + acute + "X", 3},
        {"onto the last column, not yet wrapped", 5, "abcde\x1b[m" + acute, "abcde" + acute, 4},
        {"onto a blank cell as a space", 10, "a\x1b[3C" + acute + "X", "a   " + acute + "X", 5},
        {"dropped at the first column", 10, "ab\r" + acute, "ab", 0},
    };
    for (const auto& c : cases) {
        Terminal t(c.cols, 3, 0);
        t.feed(c.input);
        EXPECT_EQ(t.lineText(0), c.row0) << c.name;
        EXPECT_EQ(t.cursorColumn(), c.cursor) << c.name;
    }
}

TEST(ScreenModel, RepeatWritesUpToTheEndOfTheRow) {
    // As tmux and libvterm do, REP never wraps: at most the rest of the row, as if written. As xterm
    // and tmux do, it repeats only a character printed right before it: anything between, a REP's
    // own output too, leaves nothing to repeat.
    struct Case {
        const char* name;
        std::string before;
        std::string character;
        std::string between; // after the character, before REP
        int count;
        int written; // how many the row takes
    } cases[] = {
        {"within the row", "\x1b[3;5H\x1b[1;32m", "x", "", 3, 3},
        {"to the end of the row", "\x1b[3;5H", "x", "", 7, 7},
        {"a huge count", "\x1b[3;5H\x1b[44m", "y", "", 99999, 7},
        {"over a coloured erase", "\x1b[2;1H\x1b[41m\x1b[K\x1b[m\x1b[2;3H", "z", "", 5, 5},
        {"the base of a combining mark", "", "e", "\xcc\x81", 2, 2},
        {"nothing right after a REP", "", "+", "\x1b[b", 3, 0},
        {"nothing after a carriage return", "\x1b[2;1H\x1b[45m", "z", "\r", 1000, 0},
        {"nothing after a cursor move", "", "z", "\x1b[1;3H", 5, 0},
        {"nothing after a colour change", "", "z", "\x1b[31m", 5, 0},
        {"nothing after DEL", "", "z", "\x7f", 5, 0},
        {"nothing after an APC string", "", "z", "\x1b_x\x1b\\", 5, 0},
        {"nothing after an unknown sequence", "", "z", "\x1b[5;5~", 5, 0},
        {"nothing after a C1 control", "", "z", "\xc2\x85", 5, 0},
        {"without autowrap", "\x1b[?7l\x1b[2;8H", "z", "", 30, 4},
        {"in insert mode", "abcdefghij\r\x1b[4h", "i", "", 4, 4},
        {"over wide characters", "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\r\x1b[C", "w", "", 2, 2},
        {"wide ones", "\x1b[2;3H", "\xe6\x97\xa5", "", 13, 4},
        {"line drawing", "\x1b(0", "q", "", 15, 11},
        {"at the last column", "\x1b[1;12H", "r", "", 5, 0},
    };
    for (const auto& c : cases) {
        const int cols = 12, rows = 5;
        Terminal repeated(cols, rows, 50);
        Terminal written(cols, rows, 50);
        repeated.feed(c.before + c.character + c.between + "\x1b[" + std::to_string(c.count) + "b");
        std::string all = c.before + c.character + c.between;
        for (int i = 0; i < c.written; ++i) {
            all += c.character;
        }
        written.feed(all);
        EXPECT_EQ(termtest::screenCells(repeated), termtest::screenCells(written)) << c.name;
        EXPECT_EQ(repeated.cursorColumn(), written.cursorColumn()) << c.name;
        EXPECT_EQ(repeated.cursorRow(), written.cursorRow()) << c.name;
        repeated.feed("+");
        written.feed("+");
        EXPECT_EQ(termtest::screenText(repeated), termtest::screenText(written))
            << c.name << ": the next character";
    }
}

TEST(ScreenModel, InsertModeOriginModeAndTabStops) {
    Terminal t(12, 6, 0);
    t.feed("abcdef\r\x1b[4hXY\x1b[4l");
    EXPECT_EQ(t.lineText(0), "XYabcdef");
    t.feed("\x1b[3;5r\x1b[?6h\x1b[1;1HO\x1b[9;1HB\x1b[6n");
    EXPECT_EQ(t.lineText(2), "O");
    EXPECT_EQ(t.lineText(4), "B");
    t.feed("\x1b[?6l\x1b[r\x1b[6;1H\x1b[3g\x1b[6;4H\x1bH\r\tT");
    EXPECT_EQ(t.lineText(5), "   T");
    t.feed("\r\n\t\t\t\tZ"); // no stops left after column 3: the last column
    EXPECT_EQ(t.cursorColumn(), 11);
}

TEST(ScreenModel, PendingWrapEndsWithMotionAndErase) {
    struct Case {
        const char* after;
        const char* row0;
        const char* row1;
    } cases[] = {
        {"x", "abcde", "x"},       // the next character wraps
        {"\x08x", "abcxe", ""},    // BS leaves the last column (as xterm does)
        {"\nx", "abcde", "    x"}, // LF moves down in the same column
        {"\x1b[Kx", "abcdx", ""},  // erasing the rest of the line ends the wrap (as xterm does)
        {"\rx", "xbcde", ""},
    };
    for (const auto& c : cases) {
        Terminal t(5, 3, 0);
        t.feed(std::string("abcde") + c.after);
        EXPECT_EQ(t.lineText(0), c.row0) << c.after;
        EXPECT_EQ(t.lineText(1), c.row1) << c.after;
    }
}

TEST(ScreenModel, DrawsWhatXtermDraws) {
    // Screens and cursors that xterm 379 draws for these bytes at 80x24 (tmux 3.3a agrees where a
    // row does not say otherwise).
    const std::string dots79(79, '.'), dots80(80, '.');
    const std::string wide = "\xe4\xb8\xad"; // a CJK ideograph, two columns
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows; // from the top; every row after them is empty
        int col, row;
    } cases[] = {
        // REP repeats the character printed right before it, and REP itself prints nothing new.
        {"REP right after REP", "+\x1b[b\x1b[3b|", {"++|"}, 3, 0},
        {"REP of a wide character", wide + "\x1b[2b|", {wide + wide + wide + "|"}, 7, 0},
        {"REP of line drawing",
         "\x1b(0q\x1b[3b\x1b(B|",
         {"\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80|"},
         5,
         0},
        {"REP after a charset change", "\x1b(0q\x1b(B\x1b[3b|", {"\xe2\x94\x80|"}, 2, 0},
        {"REP with count 0", "x\x1b[0b|", {"xx|"}, 3, 0},
        // A control inside the sequence is carried out; what was printed before it still counts
        // (tmux repeats nothing here).
        {"REP with a backspace inside it", "z\x1b[\b3b|", {"zzz|"}, 4, 0},
        // 1049 saves the cursor and clears the alternate screen on whichever screen it is set, and
        // restores the main screen's saved cursor on whichever screen it is reset.
        {"1049 reset twice", "ab\x1b[?1049hX\x1b[?1049l\x1b[5;5H\x1b[?1049lZ", {"abZ"}, 3, 0},
        {"1049 reset after DECSC on the main screen",
         "ab\x1b"
         "7\x1b[5;5H\x1b[?1049lZ",
         {"abZ"},
         3,
         0},
        {"1049 reset with nothing saved", "ab\x1b[5;5H\x1b[?1049lZ", {"Zb"}, 1, 0},
        {"1049 set on the alternate screen clears it and saves there",
         "ab\x1b[?1049h\x1b[3;3HY\x1b[?1049h\x1b[1;1H\x1b"
         "8Z",
         {"", "", "   Z"},
         4,
         2},
        {"1049 set on the alternate screen, then reset",
         "ab\x1b[?1049h\x1b[3;3HY\x1b[?1049h\x1b[?1049lZ",
         {"abZ"},
         3,
         0},
        {"1049 set after 47", "ab\x1b[?47h\x1b[3;3HY\x1b[?1049h\x1b[?1049lZ", {"Zb"}, 1, 0},
        {"1049 keeps a slot per screen",
         "ab\x1b[?1049h\x1b[2;2HX\x1b[?1049h\x1b[4;4H\x1b[?1049l\x1b[?1049h\x1b"
         "8Z",
         {"", "  Z"},
         3,
         1},
        {"1049 set on the alternate screen ends a pending wrap",
         "\x1b[?1049h\x1b[1;78Hxyz\x1b[?1049hQ",
         {std::string(79, ' ') + "Q"},
         79,
         0},
        {"1049 keeps the main screen's pending wrap",
         dots80 + "\x1b[?1049h\x1b[?1049h\x1b[?1049lx",
         {dots80, "x"},
         1,
         1},
        // Without autowrap a wide character that has no room before the edge is dropped.
        {"wide character at the last column without autowrap",
         dots79 + "\x1b[?7l" + wide + "\x1b[?7h",
         {dots79},
         79,
         0},
        {"then a narrow one", dots79 + "\x1b[?7l" + wide + "a", {dots79 + "a"}, 79, 0},
        {"then autowrap again", dots79 + "\x1b[?7l" + wide + "\x1b[?7hb", {dots79 + "b"}, 79, 0},
        {"a second wide character at the edge",
         dots79.substr(1) + "\x1b[?7l" + wide + wide + "a",
         {dots79.substr(1) + " a"},
         79,
         0},
        // As tmux; xterm's result for a run that overflows depends on how it happens to read it.
        {"a run of wide characters up to the edge",
         dots79.substr(4) + "\x1b[?7l" + wide + wide + wide,
         {dots79.substr(4) + wide + wide},
         79,
         0},
    };
    for (const auto& c : cases) {
        Terminal whole(80, 24, 100);
        whole.feed(c.bytes);
        Terminal bytewise(80, 24, 100);
        termtest::feedInChunks(bytewise, c.bytes, 1);
        std::vector<std::string> expected = c.rows;
        expected.resize(24);
        EXPECT_EQ(termtest::screenText(whole), expected) << c.name;
        EXPECT_EQ(whole.cursorColumn(), c.col) << c.name;
        EXPECT_EQ(whole.cursorRow(), c.row) << c.name;
        EXPECT_EQ(termtest::screenCells(bytewise), termtest::screenCells(whole))
            << c.name << ", byte by byte";
    }
}

TEST(ScreenModel, SaveRestoreKeepsPenAndCharset) {
    Terminal t(20, 3, 0);
    t.feed("\x1b[1;31m\x1b(0\x1b"
           "7\x1b[0m\x1b(B\x1b[3;3H\x1b"
           "8q");
    const Cell& c = t.line(0)->cell(0);
    EXPECT_EQ(t.line(0)->cellText(0), "\xe2\x94\x80"); // DEC graphics "q" is a horizontal line
    EXPECT_EQ(c.foreground, Color::palette(1));
    EXPECT_EQ(c.style, Bold);
}

TEST(ScreenModel, ResetEmptiesEverythingButKeepsTheConfiguration) {
    termtest::Recorder rec;
    Terminal t(20, 4, 10, &rec);
    t.setCursorStyle(CursorStyle::SteadyBar);
    std::vector<Rgb16> palette(16, Rgb16{0xFFFF, 0, 0});
    ASSERT_TRUE(t.installPalette(palette));
    t.feed(lines(1, 10) + "\x1b[?1h\x1b[?2004h\x1b[2 q\x1b[1m\x1b[2;3r");
    t.reset();
    EXPECT_EQ(t.lineCount(), 4u);
    EXPECT_EQ(t.lineText(0), "");
    EXPECT_FALSE(t.modes().applicationCursor);
    EXPECT_FALSE(t.modes().bracketedPaste);
    EXPECT_EQ(t.cursorStyle(), CursorStyle::SteadyBar);
    EXPECT_EQ(t.paletteColor(3), (Rgb{255, 0, 0}));
    t.feed("x\n\n\n\n");
    EXPECT_EQ(t.line(0)->cell(0).style, 0);
    EXPECT_EQ(t.screenTop(), 1u); // margins are the whole screen again
}

TEST(ScreenModel, ViewFollowsOutputUntilScrolledBack) {
    Terminal t(10, 3, 100);
    t.feed(lines(1, 10));
    EXPECT_EQ(t.topVisibleRow(), t.screenTop());
    t.scrollTo(2);
    t.feed(lines(11, 12));
    EXPECT_EQ(t.topVisibleRow(), 2u);
    t.scrollTo(1000);
    EXPECT_EQ(t.topVisibleRow(), t.screenTop());
    t.feed(lines(13, 14));
    EXPECT_EQ(t.topVisibleRow(), t.screenTop());

    Terminal small(10, 3, 5);
    small.feed(lines(1, 8));
    small.scrollTo(1);        // "L2"
    small.feed(lines(9, 10)); // two lines drop off the top: the view stays on its text while it can
    EXPECT_EQ(small.topVisibleRow(), 0u);
    EXPECT_EQ(small.lineText(0), "L4");
}

TEST(ScreenModel, TextOfRangesAndLines) {
    Terminal t(10, 4, 0);
    t.feed("0123456789abc\r\nline two  \r\nthird");
    EXPECT_EQ(t.text(0, 0, 10, 2), "0123456789abc\nline two"); // the wrapped line joins its rest
    EXPECT_EQ(t.text(10, 2, 2, 0), "23456789abc\nline two");   // ends put in order
    EXPECT_EQ(t.text(0, 3, 3, 3), "thi");
    EXPECT_EQ(t.lineText(2), "line two");
    EXPECT_EQ(t.lineText(3, 3), "thi");
    EXPECT_EQ(t.lineText(99), "");
}

} // namespace
