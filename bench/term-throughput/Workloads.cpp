/*
 * Builds the synthetic byte streams that the throughput benchmark writes to a file and feeds to
 * each terminal. One Mersenne Twister seeded with a constant is shared by the three random
 * generators, so the same size always yields the same bytes. The other four streams are
 * deterministic repetitions of one unit built from its index. Each generator stops at the first
 * whole line or unit that reaches the requested size, so a stream can run past `size`.
 */
#include "Workloads.hpp"

#include <random>

namespace {

// Lines of 40 to 199 printable ASCII characters. Every ninth character is a space (i = 8, 17, …)
// so the text has word breaks. Each line ends in CR LF.
std::string plainLines(size_t size, std::mt19937& rng) {
    std::uniform_int_distribution<int> length(40, 199);
    std::uniform_int_distribution<int> ch(0x21, 0x7E);
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        int n = length(rng);
        for (int i = 0; i < n; ++i) {
            out += char(i % 9 == 8 ? ' ' : ch(rng));
        }
        out += "\r\n";
    }
    return out;
}

// Each line has 199 cells, and each cell is preceded by an SGR sequence. Cases 0 to 3 each come up
// one time in ten, and the 256-colour foreground and background form takes the other six. A final
// SGR 0 keeps attributes from spilling into the next line.
std::string denseSgr(size_t size, std::mt19937& rng) {
    std::uniform_int_distribution<int> colour(0, 255);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> ch(0x21, 0x7E);
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        for (int i = 0; i < 199; ++i) {
            switch (kind(rng)) {
            case 0:
                out += "\x1b[38;2;" + std::to_string(colour(rng)) + ';' + std::to_string(colour(rng)) + ';' +
                       std::to_string(colour(rng)) + 'm';
                break;
            case 1:
                out += "\x1b[1;4m";
                break;
            case 2:
                out += "\x1b[0m";
                break;
            case 3:
                // `colour % 8` maps 0 to 255 onto the eight basic colours, giving 30 to 37 for the
                // foreground and 40 to 47 for the background.
                out += "\x1b[" + std::to_string(30 + colour(rng) % 8) + ';' +
                       std::to_string(40 + colour(rng) % 8) + 'm';
                break;
            default:
                out +=
                    "\x1b[38;5;" + std::to_string(colour(rng)) + ";48;5;" + std::to_string(colour(rng)) + 'm';
                break;
            }
            out += char(ch(rng));
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

// The row and column ranges match a 200 x 50 screen, so every cursor move lands on the screen.
std::string alternateRandom(size_t size, std::mt19937& rng) {
    std::uniform_int_distribution<int> row(1, 50);
    std::uniform_int_distribution<int> col(1, 200);
    std::uniform_int_distribution<int> length(1, 20);
    std::uniform_int_distribution<int> colour(0, 255);
    std::uniform_int_distribution<int> ch(0x21, 0x7E);
    std::string out = "\x1b[?1049h";
    out.reserve(size + 256);
    while (out.size() < size) {
        out += "\x1b[" + std::to_string(row(rng)) + ';' + std::to_string(col(rng)) + 'H';
        out += "\x1b[38;5;" + std::to_string(colour(rng)) + 'm';
        int n = length(rng);
        for (int i = 0; i < n; ++i) {
            out += char(ch(rng));
        }
    }
    // Appended after the loop, so these bytes always come on top of `size`. The stream resets
    // attributes and leaves the alternate screen it entered.
    out += "\x1b[0m\x1b[?1049l";
    return out;
}

// `unit(i)` repeated until the stream holds `size` bytes.
template <typename Unit> std::string repeated(size_t size, std::string prefix, Unit&& unit) {
    std::string out = std::move(prefix);
    out.reserve(size + 256);
    // The index lets each unit vary, for example its row or counter. The loop test runs before
    // each unit, so a prefix already at `size` adds no units.
    for (size_t i = 0; out.size() < size; ++i) {
        out += unit(i);
    }
    return out;
}

} // namespace

std::vector<Workload> makeWorkloads(size_t size) {
    // The braced list is evaluated in order, so the three random generators draw from `rng` one
    // after another. Reordering them changes their bytes.
    std::mt19937 rng(20260101);
    size_t small = size / 8;
    return {
        {"plain scrolling lines", plainLines(size, rng)},
        {"dense SGR cells", denseSgr(size, rng)},
        {"alternate-screen random writes", alternateRandom(size, rng)},
        {"repeat (CSI b) huge counts", repeated(small, "",
                                                [](size_t i) {
                                                    // A cursor move to rows 1 to 50, a letter from a to
                                                    // z, then REP asking for that letter 65535 times.
                                                    return "\x1b[" + std::to_string(i % 50 + 1) + ";1H" +
                                                           char('a' + i % 26) + "\x1b[65535b";
                                                })},
        {"clear screen (CSI 2 J) loop",
         repeated(small, "",
                  [](size_t i) { return "\x1b[H\x1b[2Jprompt " + std::to_string(i % 1000) + "\r\n"; })},
        {"reset (ESC c) loop", repeated(small, "",
                                        [](size_t i) {
                                            // The literal is split so that `c` is not read as a
                                            // further hex digit of the escape, which would make a
                                            // single character `\x1bc`.
                                            return "\x1b"
                                                   "c$ " +
                                                   std::to_string(i % 1000) + "\r\n";
                                        })},
        {"line deletes in a scroll region", repeated(small, "\x1b[2;49r",
                                                     [](size_t i) {
                                                         // The prefix sets a scroll region of rows 2 to 49.
                                                         // Each unit writes on row 49 and then deletes lines
                                                         // from row 2. Every third unit asks for 999 lines,
                                                         // far more than the region holds; the others ask for
                                                         // 1 to 5 (i = 4 gives 5).
                                                         return "\x1b[49;1Hline " + std::to_string(i) +
                                                                " of the log\x1b[2;1H\x1b[" +
                                                                std::to_string(i % 3 == 0 ? 999 : 1 + i % 5) +
                                                                "M";
                                                     })},
    };
}

// Removing the innermost end marker joins the last `\x1b[20` with the next suffix. With depth 2
// the stream is `\x1b[20\x1b[20\x1b[201~1~0~`. Removing `\x1b[201~` leaves `\x1b[20\x1b[201~0~`,
// and removing that leaves `\x1b[200~`. End and start markers therefore alternate as the stream
// unwinds.
std::string nestedPasteMarkers(size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) {
        s += "\x1b[20";
    }
    s += "\x1b[201~";
    for (size_t i = 0; i < depth; ++i) {
        s += i % 2 ? "0~" : "1~";
    }
    return s;
}
