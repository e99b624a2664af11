// What the engine answers the program and tells its delegate: device reports, mode requests,
// colour queries, OSC dispatch with whole payloads, registered handlers, cursor style and palette.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

// Cursor and position reports are 1-based. With the region set to rows 2 to 5 and origin mode on,
// CUP 2;3 is reported as 2;3, relative to the region's top. Mode reports give 1 for set, 2 for
// reset and 0 for unknown. Colour replies widen each byte to 16 bits, so #102030 becomes
// 1010/2020/3030, and they end with the query's own terminator. In "10;rgb:f/8/0;?" the second
// value belongs to OSC 11, so the reply is about the background.
TEST(TerminalReplies, QueriesAreAnsweredThroughTheDelegate) {
    struct Case {
        const char* query;
        const char* answer;
    } cases[] = {
        {"\x1b[c", "\x1b[?62;22c"},
        {"\x1b[0c", "\x1b[?62;22c"},
        {"\x1b[>c", "\x1b[>1;10;0c"},
        {"\x1b[5n", "\x1b[0n"},
        {"\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
        {"\x1b[3;7H\x1b[?6n", "\x1b[?3;7;1R"},
        {"\x1b[2;5r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
        {"\x1b[?1h\x1b[?1$p", "\x1b[?1;1$y"},
        {"\x1b[?2004$p", "\x1b[?2004;2$y"},
        {"\x1b[?1049h\x1b[?1049$p", "\x1b[?1049;1$y"},
        {"\x1b[?1006h\x1b[?1002h\x1b[?1002$p\x1b[?1006$p", "\x1b[?1002;1$y\x1b[?1006;1$y"},
        {"\x1b[?9999$p", "\x1b[?9999;0$y"},
        {"\x1b[4h\x1b[4$p\x1b[20$p", "\x1b[4;1$y\x1b[20;2$y"},
        {"\x1b]10;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x07"},
        {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
        {"\x1b]11;#102030\x07\x1b]11;?\x07", "\x1b]11;rgb:1010/2020/3030\x07"},
        {"\x1b]10;rgb:f/8/0;?\x07", "\x1b]11;rgb:0000/0000/0000\x07"},
        {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"\x1b]4;1;rgb:12/34/56\x07\x1b]4;1;?;2;?\x07",
         "\x1b]4;1;rgb:1212/3434/5656\x07\x1b]4;2;rgb:0000/cdcd/0000\x07"},
        {"\x1b]4;1;rgb:12/34/56\x07\x1b]104;1\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"\x1b[18t", "\x1b[8;24;80t"},
        {"\x1bP$q q\x1b\\", "\x1bP1$r1 q\x1b\\"},
        {"\x1bP$qx\x1b\\", "\x1bP0$r\x1b\\"},
    };
    // A fresh recorder and terminal for each case means `sent` holds only that case's reply.
    for (const auto& c : cases) {
        termtest::Recorder rec;
        Terminal t(80, 24, 0, &rec);
        t.feed(c.query);
        EXPECT_EQ(rec.sent, c.answer) << testing::PrintToString(std::string(c.query));
    }
}

TEST(TerminalReplies, OscReachesTheDelegateWhole) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    // There are ten OSC sequences. OSC 1 changes only the icon, and an empty OSC 7 reports no
    // directory. Clipboard data that is not base64, code 999 and a non-numeric code raise no
    // event, yet all ten reach oscReceived.
    t.feed(
        "\x1b]0;both\x07\x1b]1;icon\x07\x1b]2;win\x1b\\\x1b]7;file:///tmp/a%20b\x07\x1b]7;\x07"
        "\x1b]1337;CurrentDir=/tmp\x07\x1b]52;c;aGk=\x07\x1b]52;c;not base64!\x07\x1b]999;x\x07\x1b]x;y\x07");
    std::vector<std::string> expected = {
        "title:both",           "icon:both", "icon:icon", "title:win", "cwd:file:///tmp/a%20b", "cwd:<none>",
        "1337:CurrentDir=/tmp", "clip:hi",
    };
    EXPECT_EQ(rec.events, expected);
    // The title is the last one set, by OSC 2, since OSC 1 leaves it alone.
    EXPECT_EQ(t.title(), "win");
    EXPECT_EQ(rec.oscs.size(), 10u);
}

TEST(TerminalReplies, ClipboardReadIsAskedOfTheDelegate) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    t.feed("\x1b]52;c;?\x07");
    // An empty clipboard from the delegate means nullopt, and no reply is sent.
    EXPECT_EQ(rec.sent, ""); // no clipboard: no answer
    rec.clipboard = "hello";
    t.feed("\x1b]52;c;?\x1b\\");
    // The reply carries base64 of the delegate's text and ends with ESC backslash, as the request
    // did.
    EXPECT_EQ(rec.sent, "\x1b]52;c;aGVsbG8=\x1b\\");
}

// The selection is echoed into the shell's input: only the names of clipboards and cut buffers
// come back; a request with anything else in its place is dropped, write or read.
TEST(TerminalReplies, AClipboardRequestNamesOnlyClipboards) {
    struct Case {
        const char* request;
        const char* answer;
        std::vector<std::string> events;
    } cases[] = {
        {"\x1b]52;;?\x07", "\x1b]52;;aGVsbG8=\x07", {}},
        {"\x1b]52;pc;?\x07", "\x1b]52;pc;aGVsbG8=\x07", {}},
        {"\x1b]52;s0;aGk=\x07", "", {"clip:hi"}},
        {"\x1b]52;c;rm -rf ~;?\x07", "", {}}, // the selection is "c" and the data no base64
        {"\x1b]52;c$(id) ;?\x07", "", {}},
        {"\x1b]52;C;?\x07", "", {}},
        {"\x1b]52;x;aGk=\x07", "", {}},
    };
    // Each case starts with a fresh terminal but the same clipboard text. A dropped request leaves
    // both `sent` and the events empty.
    for (const auto& c : cases) {
        termtest::Recorder rec;
        rec.clipboard = "hello";
        Terminal t(80, 24, 0, &rec);
        t.feed(c.request);
        EXPECT_EQ(rec.sent, c.answer) << testing::PrintToString(std::string(c.request));
        EXPECT_EQ(rec.events, c.events) << testing::PrintToString(std::string(c.request));
    }
}

TEST(TerminalReplies, RegisteredHandlerGetsThePayloadAfterTheCode) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    std::vector<std::string> marks;
    // Handlers get the text after the code and its semicolon. Feeding in 3-byte chunks splits
    // every payload across several feeds.
    t.registerOscHandler(133, [&](std::string_view p) { marks.emplace_back(p); });
    t.registerOscHandler(2, [&](std::string_view p) { marks.push_back("title " + std::string(p)); });
    std::string stream = "\x1b]133;A\x07$ \x1b]133;C;cmdline_url=ls\x07\x1b]133;D;127\x1b\\\x1b]2;t\x07";
    termtest::feedInChunks(t, stream, 3);
    EXPECT_EQ(marks, (std::vector<std::string>{"A", "C;cmdline_url=ls", "D;127", "title t"}));
    // No event is raised because the handler registered for code 2 takes the place of the built-in
    // title handling.
    EXPECT_TRUE(rec.events.empty()); // the handler replaces the built-in title handling
}

TEST(TerminalReplies, OverlongAndAbortedStringsAreDropped) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    // A string 10 bytes over Parser::kMaxStringLength is dropped whole, not truncated.
    std::string huge = "\x1b]2;" + std::string(Parser::kMaxStringLength + 10, 'x') + "\x07";
    t.feed(huge);
    // CAN (0x18) aborts the OSC, so "visible" prints as text. The later OSC still sets the title,
    // which shows the parser recovered.
    t.feed("\x1b]2;cancelled\x18visible\x1b]2;ok\x07");
    EXPECT_EQ(rec.events, std::vector<std::string>{"title:ok"});
    EXPECT_EQ(t.lineText(0), "visible");
}

TEST(TerminalReplies, CursorStyleIsReportedOnlyWhenItChanges) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    t.setCursorStyle(CursorStyle::BlinkingBlock); // already the style
    t.setCursorStyle(CursorStyle::SteadyBar);
    t.feed("\x1b[6 q\x1b[3 q\x1b[0 q\x1b[9 q");
    // Setting the style already in effect raises no event, so the first call and the feed's 6 q
    // give none. Style 9 is ignored. 0 q returns to the style set through setCursorStyle, which is
    // 6 here.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"cursor:6", "cursor:3", "cursor:6"}));
    EXPECT_EQ(t.cursorStyle(), CursorStyle::SteadyBar);
}

TEST(TerminalReplies, PaletteIsInstalledOnlyWhole) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    std::vector<Rgb16> fifteen(15, Rgb16{0x1111, 0x2222, 0x3333});
    // Fifteen entries are rejected and the palette is left as it was.
    EXPECT_FALSE(t.installPalette(fifteen));
    EXPECT_EQ(t.paletteColor(0), (Rgb{0, 0, 0}));
    std::vector<Rgb16> sixteen(16, Rgb16{0xFFFF, 0x8080, 0x0000});
    EXPECT_TRUE(t.installPalette(sixteen));
    // Only the high byte of each 16-bit channel is kept: 0x8080 becomes 0x80. Index 16 lies
    // outside the installed sixteen.
    EXPECT_EQ(t.paletteColor(15), (Rgb{0xFF, 0x80, 0x00}));
    EXPECT_EQ(t.paletteColor(16), (Rgb{0, 0, 0}));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"colors", "colors"})); // repainted both times
}

TEST(TerminalReplies, HyperlinksAreKeptOnCells) {
    Terminal t(80, 24, 0);
    t.feed("\x1b]8;id=x;https://a.example/\x07link\x1b]8;;\x07 no \x1b]8;;https://a.example/\x07"
           "again");
    // Id 0 means no link, and OSC 8 with an empty URI ends the link. Cell 5 lies in " no ", and
    // cell 8 starts "again", which has the same URI but no parameters.
    uint16_t id = t.line(0)->cell(0).link;
    ASSERT_NE(id, 0);
    EXPECT_EQ(t.hyperlink(id)->uri, "https://a.example/");
    EXPECT_EQ(t.hyperlink(id)->params, "id=x");
    EXPECT_EQ(t.line(0)->cell(5).link, 0);
    EXPECT_NE(t.line(0)->cell(8).link, id); // other parameters: another link
    EXPECT_EQ(t.hyperlink(0), nullptr);

    t.feed("\r\n\x1b]8;;https://" + std::string(Terminal::kMaxUriLength, 'x') + "\x07long\x1b]8;;\x07");
    EXPECT_EQ(t.line(1)->cell(0).link, 0); // too long to keep: plain text
    for (size_t i = 0; i < Terminal::kMaxHyperlinks + 5; ++i) {
        t.feed("\x1b]8;;https://h/" + std::to_string(i) + "\x07\r" + std::to_string(i % 10));
    }
    // Once the table is full, ids no cell holds any more are reclaimed, so new links still work;
    // an id still shown never points to another address.
    const Hyperlink* last = t.hyperlink(t.line(1)->cell(0).link);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->uri, "https://h/" + std::to_string(Terminal::kMaxHyperlinks + 4));
    EXPECT_EQ(t.hyperlink(id)->uri, "https://a.example/");
    EXPECT_EQ(t.hyperlink(t.line(0)->cell(8).link)->uri, "https://a.example/");
    EXPECT_EQ(t.hyperlink(t.line(0)->cell(8).link)->params, "");
}

TEST(TerminalReplies, TitlesAreBoundedValidUtf8) {
    // In the third case, max-1 bytes plus a two-byte character come to max+1 bytes. The character
    // is dropped whole rather than split, leaving max-1. Invalid bytes become replacement
    // characters.
    const size_t max = Terminal::kMaxTitleLength;
    struct Case {
        const char* name;
        std::string payload;
        std::string title;
    } cases[] = {
        {"plain", "hello", "hello"},
        {"long", std::string(3 * max, 'x'), std::string(max, 'x')},
        {"cut at a character's end", std::string(max - 1, 'x') + "\xc3\xa9", std::string(max - 1, 'x')},
        {"invalid bytes replaced",
         "a\xff"
         "b\xc3(\xed\xa0\x80",
         "a\xef\xbf\xbd"
         "b\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"Cyrillic kept", "\xd0\xbf\xd1\x80\xd0\xb8", "\xd0\xbf\xd1\x80\xd0\xb8"},
    };
    for (const auto& c : cases) {
        termtest::Recorder rec;
        Terminal t(80, 24, 0, &rec);
        t.feed("\x1b]0;" + c.payload + "\x07");
        EXPECT_EQ(t.title(), c.title) << c.name;
        // OSC 0 sets both the title and the icon title, in that order.
        EXPECT_EQ(rec.events, (std::vector<std::string>{"title:" + c.title, "icon:" + c.title})) << c.name;
    }
}

TEST(TerminalReplies, BellAndModesThatViewsRead) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    t.feed("\x07\x1b[?1000h\x1b[?1006h\x1b[?1004h\x1b[?25l\x1b=");
    // Setting modes raises no event; only BEL does.
    EXPECT_EQ(rec.events, std::vector<std::string>{"bell"});
    EXPECT_EQ(t.modes().mouseTracking, MouseTracking::Normal);
    EXPECT_EQ(t.modes().mouseEncoding, MouseEncoding::Sgr);
    EXPECT_TRUE(t.modes().focusEvents);
    EXPECT_FALSE(t.modes().cursorVisible);
    EXPECT_TRUE(t.modes().applicationKeypad);
    t.feed("\x1b[?1003h\x1b[?1003l");
    // Resetting 1003 turns mouse tracking off rather than restoring the earlier 1000 mode.
    EXPECT_EQ(t.modes().mouseTracking, MouseTracking::Off);
}

} // namespace
