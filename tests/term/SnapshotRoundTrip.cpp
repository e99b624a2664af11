// Feeding a mirror's snapshot to a fresh terminal reproduces the screen of recorded programs:
// the same visible text and attributes, scrollback, cursor and modes.
#include "TermTestSupport.hpp"
#include "term/mirror/ScreenMirror.hpp"
#include "tests/term/SnapshotStateCases.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

// A cell as it looks: blank cells all alike.
std::string looks(const Line& line, int col) {
    // Any space or NUL on the default background, not inverse, underlined or crossed out, reads as
    // "blank", so a foreground colour or boldness that shows on no character is not compared; any
    // other cell compares by text, width, both colours' bits and style.
    const Cell& c = line.cell(col);
    if (welmo::snapshot_cases::looksBlank(c)) {
        return "blank";
    }
    return line.cellText(col) + "/" + std::to_string(c.width) + "/" + std::to_string(c.foreground.bits()) +
           "/" + std::to_string(c.background.bits()) + "/" + std::to_string(c.style);
}

// Uses the first terminal's size for both, so the two must be built with the same rows and
// columns; a mismatch in which screen is shown stops the check before cells are compared, since
// the rows would not correspond.
void expectSameScreen(const Terminal& a, const Terminal& b, const std::string& name) {
    ASSERT_EQ(a.isAlternateScreen(), b.isAlternateScreen()) << name;
    for (int r = 0; r < a.rows(); ++r) {
        // Rows are taken from each terminal's screenTop, so scrollback is skipped here and
        // compared separately.
        const Line& la = *a.line(a.screenTop() + size_t(r));
        const Line& lb = *b.line(b.screenTop() + size_t(r));
        for (int c = 0; c < a.cols(); ++c) {
            ASSERT_EQ(looks(la, c), looks(lb, c)) << name << " row " << r << " col " << c;
        }
    }
    EXPECT_EQ(a.cursorRow(), b.cursorRow()) << name;
    EXPECT_EQ(a.cursorColumn(), b.cursorColumn()) << name;
    EXPECT_EQ(a.modes().applicationCursor, b.modes().applicationCursor) << name;
    EXPECT_EQ(a.modes().bracketedPaste, b.modes().bracketedPaste) << name;
}

// Each instance takes the file name of one recorded program's output under term/recordings.
class SnapshotRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(SnapshotRoundTrip, FreshTerminalShowsTheSameScreen) {
    std::string name = GetParam();
    std::string recording = termtest::readFixture("term/recordings/" + name);
    ASSERT_FALSE(recording.empty()) << name;

    // The mirror and the fresh copy share the 80x24 size that expectSameScreen needs.
    ScreenMirror mirror(80, 24, 2000);
    mirror.terminal->feed(recording);
    Terminal copy(80, 24, 2000);
    copy.feed(mirror.snapshot(1000));
    expectSameScreen(*mirror.terminal, copy, name);

    // The scrollback is compared only on the main screen; on the alternate screen only the visible
    // rows are checked.
    if (!mirror.terminal->isAlternateScreen()) {
        const Terminal& a = *mirror.terminal;
        size_t sent = std::min<size_t>(a.screenTop(), 1000);
        ASSERT_EQ(copy.screenTop(), sent) << name;
        for (size_t i = 0; i < sent; ++i) {
            EXPECT_EQ(copy.lineText(i), a.lineText(a.screenTop() - sent + i)) << name << " scrollback " << i;
        }
    }

    // The copy's own snapshot is the same bytes: nothing drifts on a second round.
    ScreenMirror second(80, 24, 2000);
    // Re-snapshotting a terminal built from the snapshot must give the same bytes, so a snapshot
    // is a fixed point and does not change on each attach.
    second.terminal->feed(mirror.snapshot(1000));
    EXPECT_EQ(second.snapshot(1000), mirror.snapshot(1000)) << name;
}

TEST(SnapshotRoundTrip, WhatFollowsGoesWhereTheStreamPutsIt) {
    // A copy made from the snapshot stands where the stream left the cursor, waiting to wrap at
    // the right edge included: what the program writes next lands in the same cells on both.
    const std::string wide = "\xe4\xb8\xad";
    // Thirty lines, each ending in CRLF, leave the cursor on the thirty-first; on 24 rows that
    // pushes seven lines into the scrollback before the final full row.
    std::string scrolled;
    for (int i = 1; i <= 30; ++i) {
        scrolled += "line " + std::to_string(i) + "\r\n";
    }
    struct Case {
        const char* name;
        std::string stream;
        bool waitsToWrap;
    } cases[] = {
        {"output ending at the right edge", std::string(80, 'a'), true},
        {"a wide character at the edge", std::string(78, '.') + wide, true},
        {"a combining mark at the edge", std::string(79, '.') + "e\xcc\x81", true},
        {"attributes on the last cell", std::string(79, '.') + "\x1b[1;4;38;5;202;44mX\x1b[0m", true},
        {"inverse space on the last cell", "\x1b[1;80H\x1b[7m \x1b[0m", true},
        {"a default space on the last cell", std::string(70, 'x') + std::string(10, ' '), true},
        {"the bottom row, which scrolls", "\x1b[24;1H" + std::string(80, 'b'), true},
        {"with scrollback before the screen", scrolled + std::string(80, 'c'), true},
        {"in the alternate screen", "main\x1b[?1049h\x1b[7;1H" + std::string(80, 'y'), true},
        {"inside a scroll region", "\x1b[3;10r\x1b[5;1H" + std::string(80, 'r'), true},
        {"restored with the saved cursor",
         std::string(80, 's') + "\x1b"
                                "7\x1b[9;9Hmoved\x1b"
                                "8",
         true},
        {"the last column, not waiting", std::string(80, 'a') + "\x1b[1;80H", false},
        {"backspace from the edge", std::string(80, 'a') + "\b", false},
    };
    for (const auto& c : cases) {
        ScreenMirror mirror(80, 24, 2000);
        mirror.terminal->feed(c.stream);
        // The stream's own wrap state is checked first, so a case whose input does not reach the
        // expected state fails on its own name rather than as a snapshot fault.
        ASSERT_EQ(mirror.terminal->screen().pendingWrap(), c.waitsToWrap) << c.name;
        Terminal copy(80, 24, 2000);
        copy.feed(mirror.snapshot(1000));
        expectSameScreen(*mirror.terminal, copy, c.name);
        EXPECT_EQ(copy.screen().pendingWrap(), c.waitsToWrap) << c.name;

        ScreenMirror second(80, 24, 2000);
        second.terminal->feed(mirror.snapshot(1000));
        EXPECT_EQ(second.snapshot(1000), mirror.snapshot(1000)) << c.name << ": a second round";

        // A narrow character, a wide one and CRLF are each fed to the original stream and to a
        // replay of the snapshot; matching screens show that the pending wrap and cursor lead the
        // next output into the same cells.
        for (const char* next : {"B", "\xe6\x97\xa5", "\r\n"}) {
            Terminal stream(80, 24, 2000);
            stream.feed(c.stream);
            stream.feed(next);
            Terminal replay(80, 24, 2000);
            replay.feed(mirror.snapshot(1000));
            replay.feed(next);
            expectSameScreen(stream, replay, std::string(c.name) + ", then " + next);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, SnapshotRoundTrip,
                         ::testing::Values("ls-color.out", "colour-table.out", "vi-file.out", "vi-quit.out",
                                           "less-file.out", "tmux-pane.out", "bash-devanagari.out",
                                           "bash-devanagari-wrap.out", "bash-emoji.out"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut at the first dot and dashes become underscores:
                             // "bash-devanagari-wrap.out" gives "bash_devanagari_wrap".
                             std::string n = info.param;
                             n = n.substr(0, n.find('.'));
                             for (char& c : n) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return n;
                         });

} // namespace
