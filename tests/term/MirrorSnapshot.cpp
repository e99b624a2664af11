// The snapshot bytes of the screen mirror, checked byte for byte.
#include "term/mirror/ScreenMirror.hpp"

#include <gtest/gtest.h>

using welmo::term::Attribute;
using welmo::term::Color;
using namespace welmo::term;

namespace {

const std::string kPrefix = "\x1b[0m\x1b[H\x1b[2J\x1b[3J";

std::string snapshotOf(std::string_view bytes, int cols = 80, int rows = 24, size_t n = 1000) {
    ScreenMirror m(cols, rows, 2000);
    m.terminal->feed(bytes);
    return m.snapshot(n);
}

size_t count(const std::string& s, std::string_view what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

TEST(MirrorSnapshot, ExamplesByteForByte) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"fresh", "", kPrefix + "\x1b[1;1H"},
        {"three letters", "abc", kPrefix + "abc\x1b[1;4H"},
        {"bold red then plain", "\x1b[1;31mred\x1b[0m plain",
         kPrefix + "\x1b[0;1;31mred\x1b[0m plain\x1b[1;10H"},
        {"coloured cell ends the line", "\x1b[32mab\x1b[0m\r\nc",
         kPrefix + "\x1b[0;32mab\x1b[0m\r\nc\x1b[2;2H"},
        {"modes", "\x1b[?1h\x1b[?2004h$ ", kPrefix + "$\x1b[1;3H\x1b[?1h\x1b[?2004h"},
        {"bracketed paste only", "\x1b[?2004h", kPrefix + "\x1b[1;1H\x1b[?2004h"},
        {"dim and invisible", "\x1b[2mdim\x1b[22;8mhid\x1b[0m",
         kPrefix + "\x1b[0;2mdim\x1b[0;8mhid\x1b[0m\x1b[1;7H"},
        {"palette background 196", "\x1b[48;5;196mX\x1b[0m", kPrefix + "\x1b[0;48;5;196mX\x1b[0m\x1b[1;2H"},
        {"wide character once", "\xe6\x97\xa5x", kPrefix + "\xe6\x97\xa5x\x1b[1;4H"},
        {"combining mark kept with its base", "e\xcc\x81", kPrefix + "e\xcc\x81\x1b[1;2H"},
        {"trailing default spaces dropped", "a   \r\n", kPrefix + "a\x1b[2;1H"},
        {"trailing coloured space sent", "a\x1b[44m \x1b[0m", kPrefix + "a\x1b[0;44m \x1b[0m\x1b[1;3H"},
        {"trailing inverse space sent", "a\x1b[7m \x1b[0m", kPrefix + "a\x1b[0;7m \x1b[0m\x1b[1;3H"},
        // A line drawn across a blank shows as its background does; boldness or a colour do not.
        {"trailing underlined spaces sent", "ab\x1b[4m   \x1b[0m",
         kPrefix + "ab\x1b[0;4m   \x1b[0m\x1b[1;6H"},
        {"trailing crossed-out space sent", "a\x1b[9m \x1b[0m", kPrefix + "a\x1b[0;9m \x1b[0m\x1b[1;3H"},
        {"trailing bold red space dropped", "a\x1b[1;31m \x1b[0m", kPrefix + "a\x1b[1;3H"},
        {"gap written as spaces", "a\x1b[1;5Hb", kPrefix + "a   b\x1b[1;6H"},
        {"erased with a background", "\x1b[41m\x1b[K\x1b[0m",
         kPrefix + "\x1b[0;41m" + std::string(80, ' ') + "\x1b[0m\x1b[1;1H"},
        {"true colour and bright", "\x1b[38;2;1;2;3;103mT\x1b[0m",
         kPrefix + "\x1b[0;38;2;1;2;3;103mT\x1b[0m\x1b[1;2H"},
        {"all flags", "\x1b[1;2;3;4;5;7;8;9mF\x1b[0m", kPrefix + "\x1b[0;1;2;3;4;5;7;8;9mF\x1b[0m\x1b[1;2H"},
        {"blank rows at the bottom left out", "top\x1b[10;1H\x1b[3;2H", kPrefix + "top\x1b[3;2H"},
        // The main screen goes first, the cursor where leaving the alternate screen puts it back.
        {"alternate screen", "main\x1b[?1049h\x1b[2;3Halt",
         kPrefix + "main\x1b[1;5H\x1b[?1049h\x1b[H\x1b[2J\r\n  alt\x1b[2;6H"},
        {"alternate screen over an empty main screen", "\x1b[?1049h\x1b[2;3Halt",
         kPrefix + "\x1b[?1049h\x1b[H\x1b[2J\r\n  alt\x1b[2;6H"},
        // Output that ends at the right edge waits to wrap: the last cell is written once more.
        {"pending wrap", std::string(80, 'a'), kPrefix + std::string(80, 'a') + "\x1b[1;80Ha"},
        {"pending wrap after a wide character", std::string(78, '.') + "\xe4\xb8\xad",
         kPrefix + std::string(78, '.') + "\xe4\xb8\xad\x1b[1;79H\xe4\xb8\xad"},
        {"pending wrap on a coloured cell", std::string(79, '.') + "\x1b[1;31mX\x1b[0m",
         kPrefix + std::string(79, '.') + "\x1b[0;1;31mX\x1b[0m\x1b[1;80H\x1b[0;1;31mX\x1b[0m"},
        {"last column without a pending wrap", std::string(80, 'a') + "\x1b[1;80H",
         kPrefix + std::string(80, 'a') + "\x1b[1;80H"},
        // A line that wrapped goes on without a line break, so that it wraps there too.
        {"a line that wrapped", std::string(80, 'a') + "bc", kPrefix + std::string(80, 'a') + "bc\x1b[2;3H"},
        {"a line that wrapped into a blank row", std::string(78, 'a') + "   \x1b[3;1H",
         kPrefix + std::string(78, 'a') + "   \x1b[3;1H"},
        {"a wrap onto a coloured cell", std::string(80, 'a') + "\x1b[41mb\x1b[0m",
         kPrefix + std::string(80, 'a') + "b\r\x1b[0;41mb\x1b[0m\x1b[2;2H"},
        // Under origin mode, a cursor a restore left above the margins is restored there again.
        {"origin mode, the cursor above the margins",
         "\x1b[?6h\x1b"
         "7\x1b[5;24r\x1b"
         "8ab\x1b[2B",
         kPrefix + "ab\x1b[?6h\x1b[1;1H\x1b"
                   "7\x1b[?6l\x1b[5;24r\x1b[?6h\x1b"
                   "8\x1b[2B\r\x1b[2C"},
        // What the program left unfinished ends the snapshot, for its next output to finish.
        {"inside a control sequence", "ab\x1b[3", kPrefix + "ab\x1b[1;3H\x1b[3"},
        {"inside a character", "ab\xe4\xb8", kPrefix + "ab\x1b[1;3H\xe4\xb8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapshotOf(c.input), c.expected) << c.name;
    }
}

TEST(MirrorSnapshot, ScrollbackIsLimitedToTheLastN) {
    std::string input;
    for (int i = 1; i <= 1500 + 23; ++i) {
        input += "line " + std::to_string(i) + "\r\n";
    }
    ScreenMirror m(80, 24, 2000);
    m.terminal->feed(input);
    ASSERT_EQ(m.terminal->screenTop(), 1500u);
    std::string s = m.snapshot(1000);
    EXPECT_EQ(s.find("line 500\r\n"), std::string::npos);
    EXPECT_EQ(s.find(kPrefix + "line 501\r\n"), 0u);
    // 1,000 scrollback lines and the 24 rows of the screen, the last one empty.
    EXPECT_EQ(count(s, "\r\n"), 1000u + 23u);
    EXPECT_NE(s.find("line 1523\r\n\x1b[24;1H"), std::string::npos);

    std::string all = m.snapshot(5000);
    EXPECT_EQ(all.find(kPrefix + "line 1\r\n"), 0u);

    std::string none = m.snapshot(0);
    EXPECT_EQ(none.find(kPrefix + "line 1501\r\n"), 0u);
}

TEST(MirrorSnapshot, AlternateScreenSendsNoScrollback) {
    std::string input;
    for (int i = 1; i <= 100; ++i) {
        input += "old " + std::to_string(i) + "\r\n";
    }
    input += "\x1b[?1049h\x1b[Hfull screen";
    std::string s = snapshotOf(input);
    // Only the main screen's own rows go before the switch.
    std::string mainRows;
    for (int i = 78; i <= 100; ++i) {
        mainRows += "old " + std::to_string(i) + (i < 100 ? "\r\n" : "");
    }
    EXPECT_EQ(s, kPrefix + mainRows + "\x1b[24;1H\x1b[?1049h\x1b[H\x1b[2Jfull screen\x1b[1;12H");
}

TEST(MirrorSnapshot, SgrAndColourParameters) {
    EXPECT_EQ(ScreenMirror::sgr(Attribute{}), "\x1b[0m");
    Attribute boldRed;
    boldRed.foreground = Color::palette(1);
    boldRed.style = Bold;
    EXPECT_EQ(ScreenMirror::sgr(boldRed), "\x1b[0;1;31m");
    Attribute onPalette;
    onPalette.background = Color::palette(196);
    EXPECT_EQ(ScreenMirror::sgr(onPalette), "\x1b[0;48;5;196m");

    using P = std::vector<std::string>;
    EXPECT_EQ(ScreenMirror::colorParameters(Color::palette(0), 30), P{"30"});
    EXPECT_EQ(ScreenMirror::colorParameters(Color::palette(7), 40), P{"47"});
    EXPECT_EQ(ScreenMirror::colorParameters(Color::palette(8), 30), P{"90"});
    EXPECT_EQ(ScreenMirror::colorParameters(Color::palette(15), 40), P{"107"});
    EXPECT_EQ(ScreenMirror::colorParameters(Color::palette(16), 30), (P{"38", "5", "16"}));
    EXPECT_EQ(ScreenMirror::colorParameters(Color::palette(255), 40), (P{"48", "5", "255"}));
    EXPECT_EQ(ScreenMirror::colorParameters(Color::trueColor(1, 2, 3), 30), (P{"38", "2", "1", "2", "3"}));
    EXPECT_EQ(ScreenMirror::colorParameters(Color::defaultColor(), 30), P{});
    EXPECT_EQ(ScreenMirror::colorParameters(Color::defaultInverted(), 40), P{});
}

TEST(MirrorSnapshot, CursorStaysOnItsTextWhenScrollbackPrecedesABlankBottom) {
    // A cleared screen with the prompt at the top and scrollback above it: the receiving terminal
    // must end with the prompt on its first row, where the mirror has it.
    std::string input;
    for (int i = 1; i <= 40; ++i) {
        input += "out " + std::to_string(i) + "\r\n";
    }
    input += "\x1b[H\x1b[2J$ ls";
    ScreenMirror m(80, 24, 2000);
    m.terminal->feed(input);

    welmo::term::Terminal receiver(80, 24, 2000);
    receiver.feed(m.snapshot(1000));
    EXPECT_EQ(receiver.lineText(receiver.screenTop()), "$ ls");
    EXPECT_EQ(receiver.cursorRow(), 0);
    EXPECT_EQ(receiver.cursorColumn(), 4);
    // Clearing the screen drops its lines (as xterm does); what had scrolled off before stays.
    EXPECT_EQ(receiver.lineText(receiver.screenTop() - 1), "out 17");
    EXPECT_EQ(receiver.screenTop(), 17u);
}

TEST(MirrorSnapshot, AnswersToTheProgramAreDropped) {
    ScreenMirror m(80, 24, 10);
    m.terminal->feed("\x1b[6n\x1b[c\x1b]11;?\x07\x1b]52;c;?\x07ok");
    EXPECT_EQ(m.snapshot(1000), kPrefix + "ok\x1b[1;3H");
}

} // namespace
