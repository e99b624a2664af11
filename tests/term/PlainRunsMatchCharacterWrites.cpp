// Printable ASCII is written a run at a time; under a character set that leaves those letters as
// they are (the UK set changes only '#') each is written alone, as any other character. Whatever
// surrounds the runs (scroll regions, origin mode, moves up and down, inserted and deleted lines,
// stray bytes above 0x7F, controls, escape sequences cut anywhere), both must leave the same screen,
// scrollback and cursor, fed whole or in pieces of any size.
#include "term/engine/Terminal.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace welmo::term;

namespace {

std::string randomStream(std::mt19937& rng, size_t size) {
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    const char* sequences[] = {
        "\x1b[2;4r",
        "\x1b[r",
        "\x1b[3;5r",
        "\x1b[?6h",
        "\x1b[?6l",
        "\x1b[H",
        "\x1b[2A",
        "\x1b[3B",
        "\x1b[5D",
        "\x1b[3C",
        "\x1b[12G",
        "\x1b[4;7H",
        "\x1bM",
        "\x1bD",
        "\x1b"
        "E",
        "\x1b[2L",
        "\x1b[M",
        "\x1b[2S",
        "\x1b[T",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2J",
        "\x1b[J",
        "\x1b[2P",
        "\x1b[3@",
        "\x1b[4X",
        "\x1b[3b",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1b[31;1m",
        "\x1b[0m",
        "\x1b[48;5;22m",
        "\x1b[7m",
        "\t",
        "\b",
        "\r",
        "\n",
        "\r\n",
        "\x0b",
        "\x0c",
        "\x1b[3g",
        "\x1bH",
        "\x1b[?25l",
    };
    const char* others[] = {
        "\xe4\xb8\xad", "\xc3\xa9", "e\xcc\x81", "\xc2\x9b", "\xc2\x85", "\x80",         "\xff",
        "\xfe\x41",     "\xe4\xb8", "\xc3",      "\x9b",     "\x1b",     "\x1b[",        "\x1b[1;",
        "\x18",         "\x1a",     "\x07",      "\x00",     "\x7f",     "\x1b]0;t\x07", "\x1bP1$r\x1b\\",
    };
    std::string out;
    while (out.size() < size) {
        switch (pick(6)) {
        case 0:
            out += sequences[pick(std::size(sequences))];
            break;
        case 1: {
            const char* o = others[pick(std::size(others))];
            out.append(o, o[0] == 0 ? 1 : std::strlen(o));
            break;
        }
        default: {
            // Runs around the sixteen-byte steps and the row's width, from one letter on.
            size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 80};
            size_t n = pick(3) == 0 ? lengths[pick(std::size(lengths))] : 1 + pick(24);
            for (size_t i = 0; i < n; ++i) {
                char c = char(0x20 + pick(0x5F));
                out += c == '#' ? '+' : c;
            }
        }
        }
    }
    return out;
}

std::vector<std::string> state(const Terminal& t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t.lineCount(); ++i) {
        const Line& line = *t.line(i);
        std::string text = line.isWrapped() ? "wrapped " : "";
        for (int col = 0; col < line.cellCount(); ++col) {
            const Cell& c = line.cell(col);
            text += std::to_string(c.code) + "/" + std::to_string(c.width) + "/" +
                    std::to_string(c.foreground.bits()) + "/" + std::to_string(c.background.bits()) + "/" +
                    std::to_string(c.style) + " ";
        }
        out.push_back(std::move(text));
    }
    out.push_back("cursor " + std::to_string(t.cursorRow()) + "," + std::to_string(t.cursorColumn()));
    return out;
}

void expectSame(const std::vector<std::string>& got, const std::vector<std::string>& want,
                const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << where << ", line " << i;
    }
}

TEST(PlainRuns, LeaveWhatCharactersWrittenOneByOneLeave) {
    const int widths[] = {1, 2, 7, 16, 17, 33, 80};
    for (int cols : widths) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed * 104'729 + unsigned(cols));
            std::string bytes = randomStream(rng, 4000);
            std::string where = std::to_string(cols) + " columns, seed " + std::to_string(seed);

            Terminal runs(cols, 6, 1000);
            runs.feed(bytes);
            // A final character shows whether a wrap was pending; CAN first ends whatever sequence
            // the stream left open.
            runs.feed("\x18\x1b(A"
                      "X");
            Terminal single(cols, 6, 1000);
            single.feed("\x1b(A");
            single.feed(bytes);
            single.feed("\x18X");
            expectSame(state(runs), state(single), where);

            Terminal pieces(cols, 6, 1000);
            for (size_t at = 0; at < bytes.size();) {
                size_t n = std::min(bytes.size() - at, size_t(1 + rng() % 40));
                pieces.feed(std::string_view(bytes).substr(at, n));
                at += n;
            }
            pieces.feed("\x18\x1b(A"
                        "X");
            expectSame(state(pieces), state(runs), where + ", in pieces");
        }
    }
}

} // namespace
