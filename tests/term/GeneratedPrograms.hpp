#pragma once
// Output as some programs write it, made to measure: an apt-like run, a full-screen program opened
// and quit again and again, a dialog's gauge. Shared by the engine's and the session host's tests
// of a device that falls behind and catches up.

#include <string>

namespace welmo::generated {

inline std::string at(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// apt keeps its progress line on the bottom row: it sets a scroll region above it and draws the
// line by saving and restoring the cursor, while package lines scroll in the region.
inline std::string aptStart(int rows) {
    return "$ sudo apt upgrade\r\nReading package lists... Done\r\n\r\n\x1b"
           "7\x1b[0;" +
           std::to_string(rows - 1) + "r\x1b" + "8\x1b[1A";
}

// Package lines `from` to `to` of `total`, the progress line redrawn every seventh.
inline std::string aptLines(int from, int to, int total, int rows) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        out += (i % 3 == 0 ? "Setting up libexample" : "Unpacking libexample") + std::to_string(i) +
               ":amd64 (1." + std::to_string(i) + "-1) ...\r\n";
        if (i % 7 == 0) {
            int percent = int(long(i) * 100 / total);
            out += "\x1b"
                   "7" +
                   at(rows, 0) + "\x1b[42m\x1b[30mProgress: [" + std::to_string(percent) +
                   "%]\x1b[49m\x1b[39m [" + std::string(size_t(percent / 4), '#') +
                   std::string(size_t(25 - percent / 4), '.') + "]\x1b" + "8";
        }
    }
    return out;
}

// The region given back and the progress line cleared.
inline std::string aptEnd(int rows) {
    return "\x1b"
           "7\x1b[0;" +
           std::to_string(rows) + "r\x1b" + "8\x1b[1A\x1b[J$ ";
}

inline std::string aptLike(int lines, int rows) {
    return aptStart(rows) + aptLines(1, lines, lines, rows) + aptEnd(rows);
}

// An editor opened and quit `rounds` times, from round `first`, with a line printed on the main
// screen after each quit. Each time it sets its keypad and cursor-key modes and a region, and
// draws its screen `redraws` times in colour with a status line.
inline std::string openAndQuit(int first, int rounds, int rows, int redraws = 1) {
    std::string out;
    for (int r = first; r < first + rounds; ++r) {
        std::string round = std::to_string(r);
        out += "$ vi notes" + round + "\r\n\x1b[?1049h\x1b[22;0;0t\x1b[1;" + std::to_string(rows) +
               "r\x1b[?12h\x1b[?12l\x1b[?1h\x1b=\x1b[H\x1b[2J";
        for (int d = 1; d <= redraws; ++d) {
            for (int y = 1; y < rows; ++y) {
                out += at(y, 1) + (y % 4 == 0 ? std::string("\x1b[94m~\x1b[39m")
                                              : "line " + std::to_string(y) + " of round " + round +
                                                    ", draw " + std::to_string(d) + "\x1b[K");
            }
            out += at(rows, 1) + "\x1b[1m-- INSERT --\x1b[m" + at(rows, 63) + std::to_string(d) + ",1\x1b[K" +
                   at(3, 5) + "\x1b[?25h";
        }
        out += "typed\x1b[?25l" + at(rows, 1) + "\x1b[K\x1b[?25h";
        out += "\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0tround " + round + " saved\r\n";
    }
    return out + "$ ";
}

// dialog --gauge: a box of line-drawing characters on a coloured screen, on the alternate screen
// with the cursor hidden, the bar filled in steps, and the alternate screen left at the end.
inline std::string dialogGauge(int cols, int rows) {
    std::string out =
        "$ dialog --gauge\r\n\x1b[?1049h\x1b[22;0;0t\x1b[1;" + std::to_string(rows) +
        "r\x1b(B\x1b[m\x1b[4l\x1b[?7h\x1b[?1h\x1b=\x1b[?25l\x1b[39;49m\x1b[H\x1b[2J\x1b[44m\x1b[J";
    int top = rows / 2 - 3;
    int left = cols / 2 - 20;
    out += at(top, left) + "\x1b[47m\x1b[30m\x1b(0l" + std::string(38, 'q') + "k\x1b(B";
    for (int y = top + 1; y < top + 5; ++y) {
        out += at(y, left) + "\x1b(0x\x1b(B" + std::string(38, ' ') + "\x1b(0x\x1b(B";
    }
    out += at(top + 5, left) + "\x1b(0m" + std::string(38, 'q') + "j\x1b(B" + at(top + 1, left + 2) +
           "Installing...";
    for (int p = 0; p <= 100; p += 5) {
        size_t done = size_t(p * 34 / 100);
        out += at(top + 3, left + 2) + "\x1b[44m\x1b[37m" + std::string(done, ' ') + "\x1b[47m\x1b[30m" +
               std::string(34 - done, ' ') + at(top + 3, left + 17) + "\x1b[1m" + std::to_string(p) +
               "%\x1b[m";
    }
    out += "\x1b[39;49m\x1b[?25h" + at(rows, 1) + "\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t";
    return out + "$ ";
}

} // namespace welmo::generated
