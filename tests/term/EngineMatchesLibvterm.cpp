// The same byte streams, fed whole and one byte at a time, give the same screen text in our engine
// and in libvterm.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using welmo::term::Terminal;

namespace {

struct Stream {
    const char* name;
    std::string bytes;
};

// Builds `count` lines, each ending in CR LF, numbered from 1. With 30 of them on the test's
// 10-row screen the text must scroll, and a count of 0 gives an empty string.
std::string numberedLines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) {
        s += "line " + std::to_string(i) + " of the scrolling text\r\n";
    }
    return s;
}

// Each entry aims at one area of the emulation. Many probe the edges of the 40 by 10 grid the test
// uses: a two-column character placed at column 39, 100 and 50 characters against the 40-column
// width, and counts such as 9999 or 99999 far past the 10 rows.
std::vector<Stream> streams() {
    return {
        {"ascii", "Hello, world\r\nsecond line\r\n" + numberedLines(30) + "last"},
        {"sgr-runs", "\x1b[1mbold\x1b[0m \x1b[31mred\x1b[32mgreen\x1b[0m\x1b[4;7munder\x1b[24;27m plain\r\n"
                     "\x1b[2;3;5;8;9mflags\x1b[22;23;25;28;29m off \x1b[91;102mbright\x1b[39;49m default"},
        {"colour-256-true",
         "\x1b[38;5;196mX\x1b[48;5;21mY\x1b[38;2;10;20;30mZ\x1b[48:2::1:2:3mW\x1b[38:5:82mV"
         "\x1b[0m\r\n\x1b[38;5;16m\x1b[48;5;255mgrey\x1b[m tail"},
        {"wide-combining", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text\r\n"
                           "e\xcc\x81"
                           "cole a\xcc\x88"
                           "b\r\n"
                           "\x1b[3;39H\xe6\x97\xa5\xe6\x9c\xac"
                           "\x1b[5;1Habcd\x1b[5;2H\xe4\xb8\xad\x1b[5;2H\xe6\x9c\xac"},
        {"scroll-region", "top\r\n" + numberedLines(3) + "\x1b[3;7r\x1b[7;1H" + numberedLines(8) +
                              "\x1b[3;1H\x1bM\x1bMinserted\x1b[r\x1b[10;1Hbottom"},
        {"alt-screen", "main text\r\nmore\x1b[?1049h\x1b[Halt text\x1b[5;5Hdeep\x1b[?1049l after"
                       "\x1b[?1047hten-forty-seven\x1b[?1047l"},
        {"erase-insert-delete", numberedLines(9) + "\x1b[2;5H\x1b[K\x1b[3;5H\x1b[1K\x1b[4;1H\x1b[2K"
                                                   "\x1b[5;3H\x1b[4@\x1b[6;3H\x1b[3P\x1b[7;3H\x1b[5X"
                                                   "\x1b[8;1H\x1b[2L\x1b[2;1H\x1b[M\x1b[9;10H\x1b[J"
                                                   "\x1b[1;3H\x1b[1J"},
        {"tabs", "a\tb\tc\td\r\n\x1b[3g\x1b[1;5H\x1bH\x1b[1;20H\x1bH\x1b[2;1H\tX\tY\tZ\r\n"
                 "\x1b[3;30H\x1b[ZB\x1b[4;1H\x1b[2IC\x1b[0gq\x1b[5;1H\t\tD"},
        {"wrap", std::string(100, 'w') + "\r\n" + "\x1b[?7l" + std::string(50, 'n') + "\x1b[?7h\r\n" +
                     std::string(40, 'p') + "\r" + "CR\r\n" + std::string(40, 'q') + "\x08" + "B\r\n" +
                     std::string(40, 'r') + "s\r\n" + std::string(40, 'l') + "\nx\r\n" +
                     std::string(40, 't') + "\x1b[2;1H\x1b[1;40Hu\tv"},
        {"cursor-motion", "\x1b[5;10HA\x1b[2AB\x1b[3BC\x1b[4CD\x1b[6DE\x1b[20GF\x1b[2dG\x1b[30`H\x1b[2EI"
                          "\x1b[FJ\x1b[3;4r\x1b[?6h\x1b[1;1HK\x1b[5BL\x1b[?6l\x1b[r\x1b[99;99HM"},
        {"save-restore", "\x1b[3;3H\x1b[1msaved\x1b"
                         "7\x1b[8;8Hmoved\x1b"
                         "8X\x1b[1;1H\x1b[2mY\x1b"
                         "8Z"},
        {"index-reverse", numberedLines(12) + "\x1b[1;1H\x1bM\x1bMtop\x1b[10;1H\x1b"
                                              "D\x1b"
                                              "Dnext\x1b"
                                              "Enel"},
        {"huge-counts", numberedLines(12) +
                            "\x1b[2;8r\x1b[3;1H\x1b[9999M\x1b[5;1Hkept\x1b[6;1H\x1b[9999L"
                            "\x1b[2;1H\x1b[3M\x1b[r\x1b[9;4H\x1b[9999P\x1b[8;2H\x1b[9999@x"
                            "\x1b[10;1H\x1b[9999S\x1b[1;1Htop\x1b[9999T\x1b[4;4H\x1b[41m\x1b[9999X"},
        {"repeat", "ab\x1b[5b\r\nc\x1b[77b\r\n\x1b[31md\x1b[3b\x1b[0m\x1b[?7le\x1b[99b\x1b[?7h\r\n"
                   "f\x1b[30b\x1b[10;35Hz\x1b[99999b"},
    };
}

// The fixture adds nothing of its own. It only carries the `Stream` parameter to each instance.
class EngineMatchesLibvterm : public ::testing::TestWithParam<Stream> {};

// libvterm fed the whole stream at once gives the expected text. Both of our runs are checked
// against it, and our two runs are also checked against each other cell by cell.
TEST_P(EngineMatchesLibvterm, SameScreenTextWholeAndByteByByte) {
    const Stream& s = GetParam();
    // The grid is kept small so that short streams reach the wrap, scroll and clamping paths.
    const int cols = 40, rows = 10;

    Terminal whole(cols, rows, 100);
    whole.feed(s.bytes);
    Terminal bytewise(cols, rows, 100);
    // A chunk size of 1 splits every escape sequence and every multi-byte UTF-8 character across
    // separate `feed` calls. The parser must therefore carry its partial state from one call to
    // the next.
    termtest::feedInChunks(bytewise, s.bytes, 1);

    termtest::ReferenceTerminal refWhole(cols, rows);
    refWhole.feed(s.bytes);
    termtest::ReferenceTerminal refBytewise(cols, rows);
    // The reference is fed the same way by hand, one `string_view` of one byte per call.
    for (char c : s.bytes) {
        refBytewise.feed(std::string_view(&c, 1));
    }

    auto expected = refWhole.screenText();
    // This check comes first so that a reference that itself changes with chunking is reported as
    // such. Otherwise it would show up as an engine mismatch.
    EXPECT_EQ(refBytewise.screenText(), expected) << "libvterm itself differs by chunking";
    EXPECT_EQ(termtest::screenText(whole), expected);
    EXPECT_EQ(termtest::screenText(bytewise), expected);
    // Cells are compared only between the engine's two runs. Against the reference, only the text
    // and the whole-feed cursor are compared.
    EXPECT_EQ(termtest::screenCells(bytewise), termtest::screenCells(whole));
    // The cursor is checked only for the whole-feed run. The bytewise run is tied to it through
    // the equal cells above.
    EXPECT_EQ(whole.cursorRow(), refWhole.cursorRow());
    EXPECT_EQ(whole.cursorColumn(), refWhole.cursorColumn());
}

// `streams()` is evaluated once, when the suite is registered. The lambda turns each stream's name
// into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Streams, EngineMatchesLibvterm, ::testing::ValuesIn(streams()),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so every hyphen becomes an underscore.
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return n;
                         });

} // namespace
