// A wide character that does not fit in a row's last column wraps and leaves that cell as it was,
// empty. A snapshot must leave it empty too: a space there is read as text where the rows are
// joined (a selection across them, tmux's capture-pane -J and its reflow).
#include "TermTestSupport.hpp"
#include "term/mirror/ScreenMirror.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo::term;

namespace {

const std::string kWide = "\xe4\xb8\xad"; // 中, two columns

struct Case {
    std::string name;
    int cols;
    int rows;
    std::string stream;
    // Sent as a catch-up rather than an attach snapshot.
    bool catchUp = false;
    // Fed to both terminals before they are compared: the alternate screen brought into view.
    std::string then = "";
    // What of the stream the copy must hold: every cell; or, where the snapshot writes a space in
    // a cell the stream left empty, which reads the same, the joined text and wrap marks; or, where
    // the scrollback keeps rows wider than the screen, the rows and their wrap marks.
    enum class Same { cells, text, rows } same = Same::cells;
    // The columns the screen is narrowed to after the stream (the scrollback keeps its rows as
    // they were); 0 to keep the size. Our engine only: tmux reflows.
    int narrowedTo = 0;
};

std::string at(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (auto [cols, rows] : {std::pair{2, 5}, std::pair{20, 5}, std::pair{53, 17}, std::pair{80, 24}}) {
        for (bool coloured : {false, true}) {
            // The blank is painted first, as a program clearing the line to a colour does.
            std::string row = std::string(coloured ? "\x1b[44m\x1b[K\x1b[0m" : "") +
                              std::string(cols - 1, 'a') + kWide + "bcd";
            std::string size = " at " + std::to_string(cols) + "x" + std::to_string(rows) +
                               (coloured ? ", the blank coloured" : "");
            out.push_back({"on the screen" + size, cols, rows, "$ x\r\n" + row + "\r\n$"});
            out.push_back({"at the bottom row, which scrolls" + size, cols, rows, at(rows, 1) + row});
            std::string scrolled = row;
            for (int i = 0; i < rows; ++i) {
                scrolled += "\r\nline " + std::to_string(i);
            }
            out.push_back({"in the scrollback" + size, cols, rows, scrolled});
            out.push_back({"on the alternate screen, caught up" + size, cols, rows,
                           "m\x1b[?1049h\x1b[H" + row + "\x1b[?1049l", true, "\x1b[?47h"});
            out.push_back({"in view on the alternate screen, caught up" + size, cols, rows,
                           "m\x1b[?1049h\x1b[H" + row, true});
        }
    }
    // Rows next to the fault that must stay as they are.
    const int cols = 20;
    const int rows = 5;
    out.push_back(
        {"a space written in the last column", cols, rows, std::string(cols - 1, 'a') + " " + kWide});
    out.push_back({"an empty last cell before a narrow character", cols, rows,
                   std::string(cols, 'a') + "bcd" + at(1, cols) + "\x1b[X" + at(2, 4), false, "",
                   Case::Same::text});
    out.push_back({"a coloured wide character at the bottom, which scrolls in its colour", cols, rows,
                   at(rows, 1) + std::string(cols - 1, 'a') + "\x1b[41m" + kWide + "\x1b[0m" +
                       std::string(cols - 2, 'b')});
    out.push_back({"a chain of wraps into a row that holds only a space", cols, rows,
                   std::string(cols - 1, 'a') + kWide + std::string(cols - 2, 'b') + " "});
    // A row no wide character can follow once the screen has one column.
    out.push_back({"narrowed to one column with the row in the scrollback", 4, 3,
                   at(1, 4) + kWide + "\r\n1\r\n2\r\n3", false, "", Case::Same::rows, 1});
    return out;
}

// Cells of every line, their wrap marks, the text joined across wraps and the cursor.
struct Seen {
    std::vector<std::string> cells;
    std::vector<bool> wraps;
    std::string joined;
    int cursorRow;
    int cursorColumn;
};

Seen seen(const Terminal& t) {
    Seen s{termtest::bufferCells(t), {}, "", t.cursorRow(), t.cursorColumn()};
    size_t last = t.screenTop() + size_t(t.rows()) - 1;
    for (size_t i = 0; i <= last; ++i) {
        s.wraps.push_back(t.line(i)->isWrapped());
    }
    s.joined = t.text(0, 0, t.cols(), last);
    return s;
}

// What the receiving side reads: the attach snapshot, or the catch-up of a device that read nothing.
std::string sent(const ScreenMirror& m, const Case& c) {
    return c.catchUp ? m.catchUp(1000) : m.snapshot(1000);
}

TEST(SnapshotLeavesTheCellAWideCharacterSkipped, OurEngineReadsTheStreamsCells) {
    for (const Case& c : cases()) {
        ScreenMirror a(c.cols, c.rows, 2000);
        a.terminal->feed(c.stream);
        const int cols = c.narrowedTo > 0 ? c.narrowedTo : c.cols;
        a.terminal->resize(cols, c.rows);
        ScreenMirror b(cols, c.rows, 2000);
        b.terminal->feed(sent(a, c));
        // Opened again from the copy, the bytes are the same: nothing drifts on a second round.
        EXPECT_EQ(sent(b, c), sent(a, c)) << c.name << ": a second round";

        Terminal& stream = *a.terminal;
        Terminal& copy = *b.terminal;
        stream.feed(c.then);
        copy.feed(c.then);
        Seen want = seen(stream);
        Seen got = seen(copy);
        ASSERT_EQ(got.cells.size(), want.cells.size()) << c.name;
        for (size_t i = 0; i < want.cells.size() && c.same == Case::Same::cells; ++i) {
            EXPECT_EQ(got.cells[i], want.cells[i]) << c.name << ", line " << i;
        }
        EXPECT_EQ(got.wraps, want.wraps) << c.name;
        if (c.same != Case::Same::rows) {
            EXPECT_EQ(got.joined, want.joined) << c.name;
        }
        EXPECT_EQ(got.cursorRow, want.cursorRow) << c.name;
        EXPECT_EQ(got.cursorColumn, want.cursorColumn) << c.name;
    }
}

TEST(SnapshotLeavesTheCellAWideCharacterSkipped, TmuxReadsTheStreamsRows) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("welmo-wide-wrap-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases()) {
        if (c.narrowedTo > 0) {
            continue;
        }
        ScreenMirror a(c.cols, c.rows, 2000);
        a.terminal->feed(c.stream);
        std::ofstream(dir / "stream", std::ios::binary) << c.stream << c.then;
        std::ofstream(dir / "copy", std::ios::binary) << sent(a, c) << c.then;
        const std::vector<std::string> flags = {"-J", "-e -N"};
        auto copy = termtest::tmuxCapture(dir / "copy", c.cols, c.rows, flags);
        if (!copy) {
            fs::remove_all(dir);
            GTEST_SKIP() << "tmux is not installed";
        }
        EXPECT_EQ(*copy, termtest::tmuxCapture(dir / "stream", c.cols, c.rows, flags).value_or("")) << c.name;
    }
    fs::remove_all(dir);
}

} // namespace
