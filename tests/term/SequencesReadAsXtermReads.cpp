// Sequences where xterm (and tmux) do less than a quick reading suggests; the rows and cursor
// below are what xterm 379 shows for each stream at 80x24.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

TEST(SequencesReadAsXtermReads, ColonsVoidAllButSgrAndColumnSwitchingIsIgnored) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> rows;
        int col, row;
    } cases[] = {
        {"a colon in a cursor move", "\x1b[2:3CX", {"X"}, 1, 0},
        {"a colon among a position's parameters", "\r\n\x1b[1;2:3;4HG", {"", "G"}, 1, 1},
        {"a colon in a move back", "abc\x1b[1:2DX", {"abcX"}, 4, 0},
        {"a colon in an erase", "ab\x1b[2:1JX", {"abX"}, 3, 0},
        {"SGR keeps its sub-parameters", "\x1b[3:1mU\x1b[mV", {"UV"}, 2, 0},
        // Column switching is off by default in xterm: DECCOLM leaves screen and cursor alone.
        {"DECCOLM reset", "abc\x1b[?3lX", {"abcX"}, 4, 0},
        {"DECCOLM set and reset", "ab\x1b[3;1Hxyz\x1b[?3h\x1b[?3lQ", {"ab", "", "xyzQ"}, 4, 2},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {c.stream.size(), size_t(1)}) {
            Terminal t(80, 24, 100);
            termtest::feedInChunks(t, c.stream, chunk);
            std::vector<std::string> rows = termtest::screenText(t);
            rows.resize(c.rows.size());
            EXPECT_EQ(rows, c.rows) << c.name << ", chunks of " << chunk;
            EXPECT_EQ(t.cursorColumn(), c.col) << c.name;
            EXPECT_EQ(t.cursorRow(), c.row) << c.name;
        }
    }
    Terminal t(80, 24, 100);
    t.feed("\x1b[4:3mU");
    EXPECT_EQ(t.line(0)->cell(0).style, Underline) << "4:3 is a curly underline";
}

// Writing the last column leaves the cursor waiting there with autowrap off too; only the next
// character written with autowrap on goes to the next line, and switching autowrap off and on keeps
// the wait.
TEST(SequencesReadAsXtermReads, TheLastColumnWaitsToWrapWhateverAutowrap) {
    const std::string full(80, 'a');
    const std::string almost(79, 'a');
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> rows;
        int col, row;
    } cases[] = {
        {"a wait restored with autowrap off",
         full + "\x1b"
                "7\x1b[?7l\x1b[5;1H\x1b"
                "8W",
         {almost + "W", ""},
         79,
         0},
        {"autowrap off and on again", full + "\x1b[?7l\x1b[?7hW", {full, "W"}, 1, 1},
        {"written over with autowrap off, then on", full + "\x1b[?7lW\x1b[?7hX", {almost + "W", "X"}, 1, 1},
        {"the last column reached with autowrap off",
         almost + "\x1b[?7lWY\x1b[?7hX",
         {almost + "Y", "X"},
         1,
         1},
        {"a mark after the last column with autowrap off",
         "\x1b[?7l" + almost + "e\xcc\x81",
         {almost + "e\xcc\x81", ""},
         79,
         0},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {c.stream.size(), size_t(1)}) {
            Terminal t(80, 24, 100);
            termtest::feedInChunks(t, c.stream, chunk);
            std::vector<std::string> rows = termtest::screenText(t);
            rows.resize(c.rows.size());
            EXPECT_EQ(rows, c.rows) << c.name << ", chunks of " << chunk;
            EXPECT_EQ(t.cursorColumn(), c.col) << c.name;
            EXPECT_EQ(t.cursorRow(), c.row) << c.name;
        }
    }
}

// A parameter with sub-parameters means something only for the colours and the underline: xterm and
// tmux pass over any other one, and it neither resets nor sets a style.
TEST(SequencesReadAsXtermReads, SgrPassesOverOtherParametersWithSubParameters) {
    struct Case {
        const char* name;
        std::string stream;
        uint8_t style;
    } cases[] = {
        {"an empty parameter and a colon", "\x1b[1m\x1b[:mX", Bold},
        {"a reset with a colon", "\x1b[1m\x1b[0:mX", Bold},
        {"a reset with a sub-parameter after others", "\x1b[1;0:1mX", Bold},
        {"bold with a colon", "\x1b[1:mX", 0},
        {"inverse with a sub-parameter", "\x1b[7:1mX", 0},
        {"dim with a sub-parameter among others", "\x1b[1;2:3;4mX", Bold | Underline},
        {"underline with a style", "\x1b[4:3mX", Underline},
        {"a colour with sub-parameters, then bold", "\x1b[38:5:1;1mX", Bold},
    };
    for (const auto& c : cases) {
        Terminal t(80, 24, 100);
        t.feed(c.stream);
        EXPECT_EQ(int(t.line(0)->cell(0).style), int(c.style)) << c.name;
    }
}

} // namespace
