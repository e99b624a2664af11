// Random streams of sequences, text and resizes never break the screen's invariants: the cursor
// stays on the screen, screen lines have one cell per column, and wide characters keep both halves.
#include "TermTestSupport.hpp"
#include "term/mirror/ScreenMirror.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace welmo::term;

namespace {

// Pieces that the test joins at random, eight to a chunk, so introducers, parameters, final bytes,
// partial UTF-8 and whole sequences arrive in any order and are often cut off mid-sequence;
// adjacent string literals such as the two on the "\x1b" "c" entry join into a single element.
const char* const kPieces[] = {
    "\x1b[",
    "\x1b]",
    "\x1bP",
    "\x1b_",
    "\x1b",
    "\x07",
    "\x1b\\",
    "\r",
    "\n",
    "\t",
    "\x08",
    "\x18",
    ";",
    ":",
    "?",
    ">",
    "$",
    " ",
    "!",
    "1",
    "2",
    "3",
    "5",
    "9",
    "12",
    "25",
    "47",
    "1049",
    "2004",
    "1047",
    "38",
    "48",
    "m",
    "H",
    "J",
    "K",
    "L",
    "M",
    "P",
    "@",
    "X",
    "S",
    "T",
    "r",
    "h",
    "l",
    "b",
    "g",
    "q",
    "p",
    "n",
    "c",
    "A",
    "B",
    "C",
    "D",
    "G",
    "d",
    "E",
    "F",
    "I",
    "Z",
    "s",
    "u",
    "7",
    "8",
    "D",
    "M",
    "c",
    "(0",
    "(B",
    "#8",
    "abc",
    "xyz ",
    "\xe6\x97\xa5",
    "\xcc\x81",
    "\xf0\x9f\x91\x8d",
    "\xe2\x80\x8d",
    "\xf0\x9f\x87\xab",
    "\xff",
    "\xc3",
    "8;;http://x/",
    "52;c;aGk=",
    "4;1;#fff",
    "133;A",
    "0;title",
    "\x1b[4h",
    "\x1b[?7l",
    "\x1b[?6h",
    "\x1b[2;5r",
    "\x1b[999;999H",
    "\x1b[99999@",
    "\x1b[99999b",
    "\x1b[3J",
    "\x1b[2J",
    "\xe0\xa4\xbf",
    "\xe0\xa4\x82",
    "\xf0\x9f\x8f\xbd",
    "\xef\xb8\x8f",
    "\xc2\xad",
    "\x1b[44m",
    "\x1b[49m",
    "\x1b#8",
    "\x1b"
    "c",
    "\x1b[99999M",
    "\x1b[99999L",
    "\x1b[99999X",
    "\x1b[99999P",
    "\x1b[?1049h",
    "\x1b[?1049l",
};

// ASSERT_* here leaves only this helper, so every caller checks HasFatalFailure() afterwards and
// stops the test at the first broken invariant.
void checkInvariants(const Terminal& t, const std::string& where) {
    ASSERT_GE(t.cursorColumn(), 0) << where;
    ASSERT_LT(t.cursorColumn(), t.cols()) << where;
    ASSERT_GE(t.cursorRow(), 0) << where;
    ASSERT_LT(t.cursorRow(), t.rows()) << where;
    // The buffer is the scrollback followed by exactly rows() screen lines, so screenTop() is the
    // index of the first screen row and lineCount() can never be below rows().
    ASSERT_GE(t.lineCount(), size_t(t.rows())) << where;
    ASSERT_EQ(t.screenTop() + size_t(t.rows()), t.lineCount()) << where;
    for (int r = 0; r < t.rows(); ++r) {
        const Line& l = *t.line(t.screenTop() + size_t(r));
        ASSERT_EQ(l.cellCount(), t.cols()) << where << " row " << r;
        ASSERT_LE(l.storedCount(), l.cellCount()) << where << " row " << r;
        ASSERT_EQ(l.tail().width, 1) << where << " row " << r;
        for (int c = 0; c < l.cellCount(); ++c) {
            int w = l.cell(c).width;
            ASSERT_LE(w, 2) << where;
            // A width-2 cell must have a width-0 cell right after it in the same row, so a wide
            // character that starts on the last column fails here.
            if (w == 2) {
                ASSERT_LT(c + 1, l.cellCount()) << where << " wide at the edge, row " << r;
                ASSERT_EQ(l.cell(c + 1).width, 0) << where << " row " << r << " col " << c;
            } else if (w == 0) {
                // A width-0 cell is only valid as the second half of the cell before it, so it can
                // never sit in column 0.
                ASSERT_GT(c, 0) << where;
                ASSERT_EQ(l.cell(c - 1).width, 2) << where << " row " << r << " col " << c;
            }
        }
    }
}

// Hits and selections stay inside the buffer with their ends in order, whatever the text.
void checkSearchAndSelection(const Terminal& t, std::mt19937& rng, const std::string& where) {
    // Rows run up to lineCount()+1 and columns from -1 to cols()+1, so search and linePoint also
    // receive starting points outside the buffer.
    std::uniform_int_distribution<size_t> row(0, t.lineCount() + 1);
    std::uniform_int_distribution<int> col(-1, t.cols() + 1);
    const char* needles[] = {"a", "abc", "x", " ", "\xe6\x97\xa5", "\xcc\x81", "E", "?"};
    for (const char* needle : needles) {
        for (auto direction : {SearchDirection::Forward, SearchDirection::Backward}) {
            BufferPoint from{row(rng), col(rng)};
            auto hit = t.screen().search(needle, from, {direction, true});
            if (hit) {
                ASSERT_LE(hit->first, hit->last) << where << " " << needle;
                ASSERT_LT(hit->last.row, t.lineCount()) << where << " " << needle;
                // A forward hit may start at the starting point itself, while a backward hit must
                // start strictly before it.
                ASSERT_TRUE(direction == SearchDirection::Forward ? hit->first >= from : hit->first < from)
                    << where;
            }
        }
    }
    for (auto mode :
         {SelectionMode::Character, SelectionMode::Word, SelectionMode::Line, SelectionMode::Block}) {
        Selection s(mode, t.screen().linePoint({row(rng), col(rng)}));
        s.extend(t.screen().linePoint({row(rng), col(rng)}));
        if (auto span = t.screen().resolve(s)) {
            ASSERT_LT(span->last.row, t.lineCount()) << where;
            ASSERT_LE(span->first.row, span->last.row) << where;
            ASSERT_GE(span->first.col, 0) << where;
            if (mode != SelectionMode::Block) {
                // A scrollback line keeps the width it had when it left the screen.
                ASSERT_LE(span->first, span->last) << where;
                ASSERT_LT(span->last.col, t.line(span->last.row)->cellCount()) << where;
            }
        }
        // The text is thrown away; the call only has to run without failing for any resolved or
        // unresolved selection.
        t.screen().selectedText(s);
    }
}

TEST(RandomStreams, InvariantsHoldAndSnapshotsRoundTrip) {
    // Each seed fixes the whole random stream, so a failure message naming the seed and step can
    // be reproduced.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
        std::uniform_int_distribution<int> size(1, 30);
        ScreenMirror mirror(size(rng) + 1, size(rng), 20);
        Terminal& t = *mirror.terminal;
        for (int step = 0; step < 400; ++step) {
            std::string chunk;
            for (int i = 0; i < 8; ++i) {
                chunk += kPieces[piece(rng)];
            }
            t.feed(chunk);
            // Steps 49, 99, … resize the terminal, eight times per seed, to between 1 and 30
            // columns and rows, so narrow and one-row screens come up.
            if (step % 50 == 49) {
                t.resize(size(rng), size(rng));
            }
            // The invariants are checked after every chunk and every resize, so a failure is
            // reported at the first step that broke them.
            checkInvariants(t, "seed " + std::to_string(seed) + " step " + std::to_string(step));
            if (HasFatalFailure()) {
                return;
            }
        }
        // Search and selection are checked once per seed, after all 400 chunks have been fed.
        checkSearchAndSelection(t, rng, "seed " + std::to_string(seed));
        if (HasFatalFailure()) {
            return;
        }
        // The copy is a fresh terminal of the final size; it is fed a fixed prefix and then the
        // mirror's snapshot, and it must hold the invariants and show the same screen text as the
        // original.
        Terminal copy(t.cols(), t.rows(), 20);
        copy.feed("\x1b[?7h\x1b[r");
        copy.feed(mirror.snapshot(1000));
        checkInvariants(copy, "copy of seed " + std::to_string(seed));
        EXPECT_EQ(termtest::screenText(copy), termtest::screenText(t)) << "seed " << seed;
    }
}

} // namespace
