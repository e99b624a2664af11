// A stream split at any byte, or fed one byte at a time, leaves the same screen and raises the same
// OSC events as the stream fed whole: the parser keeps its state across writes.
#include "TermTestSupport.hpp"

#include <gtest/gtest.h>

using welmo::term::Terminal;

namespace {

// The stream mixes OSC strings ended by BEL and by ESC backslash, DCS, APC, PM and SOS strings,
// SGR with colon separators, multi-byte UTF-8 text, the alternate screen, a scroll region and a
// charset switch, so some cut point falls inside each kind of sequence and each multi-byte
// character.
const std::string kStream =
    "\x1b]0;title one\x07\x1b]2;title two\x1b\\"
    "\x1b]7;file://host/Users/me/My%20Dir\x07"
    "\x1b]133;A\x07$ \x1b]133;C;cmdline_url=ls%20-l\x07ls -l\r\n"
    "\x1b]8;id=1;https://example.com/\x1b\\link\x1b]8;;\x1b\\ plain\r\n"
    "\x1b[38:2::10:20:30;48:5:200mcolon\x1b[0m \x1b[1;3;4m\xe6\x97\xa5\xe6\x9c\xac\x1b[0m "
    "e\xcc\x81 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb \xf0\x9f\x87\xab\xf0\x9f\x87\xb7\r\n"
    "\x1bP$qm\x1b\\\x1b_apc payload\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\"
    "\x1b]1337;SetBadgeFormat=XHsodXNlcil9\x07"
    "\x1b]52;c;aGVsbG8=\x07\x1b]4;1;rgb:ff/80/00\x1b\\"
    "\x1b[?1049h\x1b[5;5Halt \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x1b[?1049l"
    "\x1b[3;7r\x1b[7;1H\nscrolled\n\x1b[r\x1b(0lqk\x1b(B\r\n"
    "\x1b]133;D;0\x07\x1b]133;A\x07$ ";

// Everything a feed can change that the tests compare: the screen rows in cell form, the OSC
// payloads and delegate events in arrival order, the bytes sent back, and the cursor.
struct Outcome {
    std::vector<std::string> cells;
    std::vector<std::string> oscs;
    std::vector<std::string> events;
    std::string sent;
    int row, col;
};

// Each call builds a fresh recorder and terminal, so no state carries over between runs, and the
// order of the pieces is the only thing that varies.
Outcome run(const std::vector<std::string_view>& pieces) {
    termtest::Recorder rec;
    Terminal t(30, 8, 50, &rec);
    for (auto p : pieces) {
        t.feed(p);
    }
    return {termtest::screenCells(t), rec.oscs, rec.events, rec.sent, t.cursorRow(), t.cursorColumn()};
}

// EXPECT rather than ASSERT reports every differing field, and `how` names the split that failed.
void expectSame(const Outcome& a, const Outcome& b, const std::string& how) {
    EXPECT_EQ(a.cells, b.cells) << how;
    EXPECT_EQ(a.oscs, b.oscs) << how;
    EXPECT_EQ(a.events, b.events) << how;
    EXPECT_EQ(a.sent, b.sent) << how;
    EXPECT_EQ(a.row, b.row) << how;
    EXPECT_EQ(a.col, b.col) << how;
}

TEST(SplitFeed, EveryCutPointGivesTheWholeResult) {
    Outcome whole = run({kStream});
    // This guards against an empty comparison: if the whole-stream run lost its OSCs, every split
    // would still match it. kStream holds 12 OSC sequences.
    ASSERT_EQ(whole.oscs.size(), 12u);
    std::string_view s = kStream;
    // Cuts run from 1 to size-1, so both pieces are non-empty; a stream of N bytes builds N-1
    // terminals.
    for (size_t cut = 1; cut < s.size(); ++cut) {
        expectSame(run({s.substr(0, cut), s.substr(cut)}), whole, "cut at " + std::to_string(cut));
    }
}

TEST(SplitFeed, OneByteAtATimeGivesTheWholeResult) {
    Outcome whole = run({kStream});
    std::vector<std::string_view> bytes;
    // Each one-byte view points into kStream, which outlives the run.
    for (size_t i = 0; i < kStream.size(); ++i) {
        bytes.push_back(std::string_view(kStream).substr(i, 1));
    }
    expectSame(run(bytes), whole, "byte by byte");
}

TEST(SplitFeed, OscPayloadsArriveWhole) {
    Outcome whole = run({kStream});
    std::vector<std::string> expected = {
        "0;title one",
        "2;title two",
        "7;file://host/Users/me/My%20Dir",
        "133;A",
        "133;C;cmdline_url=ls%20-l",
        "8;id=1;https://example.com/",
        "8;;",
        "1337;SetBadgeFormat=XHsodXNlcil9",
        "52;c;aGVsbG8=",
        "4;1;rgb:ff/80/00",
        "133;D;0",
        "133;A",
    };
    // Payloads lack the introducer and terminator whichever terminator ended them. OSC 133 and 8
    // appear here although they raise no event.
    EXPECT_EQ(whole.oscs, expected);
    std::vector<std::string> events = {
        "title:title one",
        "icon:title one",
        "title:title two",
        "cwd:file://host/Users/me/My%20Dir",
        "1337:SetBadgeFormat=XHsodXNlcil9",
        "clip:hello",
        "colors",
        "alt:on",
        "alt:off",
    };
    // OSC 0 raises both a title and an icon event, OSC 4 raises "colors", and mode 1049 set and
    // reset raises alt on and off.
    EXPECT_EQ(whole.events, events);
    // This is the whole of `sent`: the APC, PM and SOS strings produce no reply and no event.
    EXPECT_EQ(whole.sent, "\x1bP1$r0m\x1b\\"); // the DECRQSS answer
}

} // namespace
