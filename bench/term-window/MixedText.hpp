#pragma once
// The terminal bench's second file: text as most output is, mostly plain lines of varied length
// (some empty, some wider than the window), with a few coloured words, 256-colour runs and lines
// of wide characters among them. Made from a fixed seed, so every run and every machine gets the
// same bytes for the same size. `drawnPercent` is the share of lines drawn as coloured, 256-colour
// or wide ones (22 by default, as most output): a line drawn coloured whose words all came out
// plain stays plain, so about 20 % of the lines show colours or wide characters by default, and
// about 60 % with 66, as colour-heavy output such as a coloured build log does.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace termbench {

// At least `bytes` bytes of whole lines, each ending in a line feed with every rendition reset.
inline std::string mixedText(size_t bytes, uint64_t drawnPercent = 22) {
    static constexpr std::string_view kWords[] = {
        "the",      "of",
        "build",    "src/term/engine/Screen.cpp",
        "warning:", "int",
        "return",   "value",
        "0x7ffd3c", "compiling",
        "done",     "main",
        "->",       "1024",
        "users",    "a",
        "line",     "/usr/lib/x86_64-linux-gnu",
        "config",   "make[2]:",
        "(void)",   "test",
        "passed",   "in",
        "42 ms",    "error",
        "to",       "and",
    };
    static constexpr std::string_view kWide[] = {"中文字符", "テスト", "한국어", "全角", "文字列の表示"};
    static constexpr std::string_view kColours[] = {"\x1b[31m",   "\x1b[32m", "\x1b[1;33m", "\x1b[34m",
                                                    "\x1b[1;35m", "\x1b[36m", "\x1b[1m",    "\x1b[4m"};
    // xorshift64: the same numbers on every standard library.
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state](uint64_t range) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % range;
    };
    auto word = [&] { return kWords[next(std::size(kWords))]; };
    // The kinds of line, in shares of 100: plain, coloured words, 256-colour runs, wide characters
    // (78, 12, 5 and 5 by default).
    const uint64_t shares = std::min<uint64_t>(drawnPercent, 95);
    const uint64_t colouredFrom = 100 - shares;
    const uint64_t paletteFrom = colouredFrom + shares * 12 / 22;
    const uint64_t wideFrom = paletteFrom + shares * 5 / 22;
    std::string out;
    out.reserve(bytes + 512);
    while (out.size() < bytes) {
        uint64_t kind = next(100);
        // Columns of text the line aims at: mostly 10 to 90, now and then past a 100-column row.
        size_t length = kind < 5 ? 0 : next(8) == 0 ? 100 + next(120) : 10 + next(80);
        size_t start = out.size();
        auto columns = [&] { return out.size() - start; };
        if (kind >= colouredFrom && kind < paletteFrom) {
            // A coloured word or two, as compilers, test runners and listings print them.
            while (columns() < length) {
                if (next(4) == 0) {
                    out += kColours[next(std::size(kColours))];
                    out += word();
                    out += "\x1b[0m";
                } else {
                    out += word();
                }
                out += ' ';
            }
        } else if (kind >= paletteFrom && kind < wideFrom) {
            // 256-colour runs.
            while (columns() < length) {
                out += "\x1b[38;5;" + std::to_string(next(256)) + 'm';
                out += word();
                out += "\x1b[0m ";
            }
        } else if (kind >= wideFrom) {
            // Wide characters between plain words.
            while (columns() < length) {
                out += next(2) == 0 ? kWide[next(std::size(kWide))] : word();
                out += ' ';
            }
        } else {
            while (columns() < length) {
                out += word();
                out += ' ';
            }
        }
        out += '\n';
    }
    return out;
}

} // namespace termbench
