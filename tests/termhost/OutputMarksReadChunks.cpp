// What the host reads in its sessions' output: OSC payloads, command marks and titles, in one chunk
// and across chunks.

#include "core/monitor/CommandLineText.hpp"
#include "term/host/OutputMarks.hpp"

#include <gtest/gtest.h>

using namespace welmo::OutputMarks;
using Kind = CommandMark::Kind;

TEST(OutputMarks, PayloadsEndAtBelOrStringTerminator) {
    struct Case {
        const char* chunk;
        std::vector<std::string> payloads;
    } cases[] = {
        {"plain text", {}},
        {"\x1b]0;a\x07", {"0;a"}},
        {"\x1b]2;b\x1b\\tail", {"2;b"}},
        {"x\x1b]1;c\x1b[m\x07", {"1;c\x1b[m"}}, // an ESC not before "\" belongs to the payload,
        {"x\x1b]1;c\x1b]2;d\x07", {"2;d"}},     // unless it starts another
        {"\x1b]7;u\x07\x1b[1m\x1b]133;A\x07", {"7;u", "133;A"}},
        {"\x1b]133;A\x07\x1b]133;C;cmd", {"133;A"}}, // cut at the end: dropped
        {"\x1b]2;\xff\x07", {"2;\xEF\xBF\xBD"}},     // invalid UTF-8 replaced
        {"\x1b", {}},
        {"\x1b]", {}},
        {"]", {}},
        {"]\x1b]0;a\x07]", {"0;a"}},                  // brackets of text around an introducer
        {"a[1]\x1b[0m\x1b\x1b]2;b\x07", {"2;b"}},     // an ESC before the one that introduces
        {"\x1b]0;a\x07\x1b]2;b\x07", {"0;a", "2;b"}}, // one right after another ends
    };
    for (const auto& c : cases) {
        // As the host takes them: each payload whole, UTF-8 with replacement where it keeps it.
        std::vector<std::string> payloads;
        Scanner().scan(c.chunk, [&](std::string_view p) { payloads.push_back(welmo::repairUTF8(p)); });
        EXPECT_EQ(payloads, c.payloads) << c.chunk;
    }
}

TEST(OutputMarks, CommandMarkTable) {
    struct Case {
        const char* payload;
        std::optional<CommandMark> mark;
    } cases[] = {
        {"133;C;cmdline_url=make%20-j8", CommandMark{Kind::commandStart, "make -j8", std::nullopt}},
        {"133;C;cmdline_url=a%3Bb%25c%0Ad", CommandMark{Kind::commandStart, "a;b%c\nd", std::nullopt}},
        {"133;C;x=1;cmdline_url=ls", CommandMark{Kind::commandStart, "ls", std::nullopt}},
        {"133;C", CommandMark{Kind::commandStart, std::nullopt, std::nullopt}},
        {"133;C;cmdline_url=bad%zz", CommandMark{Kind::commandStart, std::nullopt, std::nullopt}},
        {"133;C;cmdline_url=%C3", CommandMark{Kind::commandStart, std::nullopt, std::nullopt}},
        {"133;D;0", CommandMark{Kind::commandEnd, std::nullopt, 0}},
        {"133;D;2", CommandMark{Kind::commandEnd, std::nullopt, 2}},
        {"133;D;+7", CommandMark{Kind::commandEnd, std::nullopt, 7}},
        {"133;D;-1", CommandMark{Kind::commandEnd, std::nullopt, -1}},
        {"133;D;2147483647", CommandMark{Kind::commandEnd, std::nullopt, 2147483647}},
        {"133;D;-2147483648", CommandMark{Kind::commandEnd, std::nullopt, -2147483647 - 1}},
        {"133;D;2147483648", CommandMark{Kind::commandEnd, std::nullopt, std::nullopt}},
        {"133;D;1x", CommandMark{Kind::commandEnd, std::nullopt, std::nullopt}},
        {"133;D;", CommandMark{Kind::commandEnd, std::nullopt, std::nullopt}},
        {"133;D;-", CommandMark{Kind::commandEnd, std::nullopt, std::nullopt}},
        {"133;D", CommandMark{Kind::commandEnd, std::nullopt, std::nullopt}},
        {"133;A", std::nullopt},
        {"133;B", std::nullopt},
        {"133", std::nullopt},
        {"1337;C", std::nullopt},
        {"2;title", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseCommandMark(c.payload), c.mark) << c.payload;
    }
    auto marks = Scanner()
                     .read("\x1b]133;A\x07$ \x1b]133;C;cmdline_url=ls\x07out\x1b]133;D;0\x07\x1b]133;A\x07")
                     .marks;
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].kind, Kind::commandStart);
    EXPECT_EQ(marks[1].exitCode, 0);
}

TEST(OutputMarks, OnlyTheBarePromptMarkCounts) {
    EXPECT_TRUE(Scanner().read("out\x1b]133;A\x07$ ").prompt);
    EXPECT_TRUE(Scanner().read("\x1b]133;A\x1b\\").prompt);
    EXPECT_FALSE(Scanner().read("\x1b]133;A;aid=1\x07").prompt);
    EXPECT_FALSE(Scanner().read("\x1b]133;A").prompt);
}

TEST(OutputMarks, TheLastCompleteTitleCounts) {
    struct Case {
        const char* chunk;
        std::optional<std::string> title;
    } cases[] = {
        {"\x1b]2;vim\x07", "vim"},
        {"\x1b]0;both\x1b\\", "both"},
        {"\x1b]2;first\x07\x1b]0;second\x07", "second"},
        {"\x1b]2;kept\x07\x1b]2;cut", "kept"},
        {"\x1b]1;icon\x07", std::nullopt},
        {"\x1b]22;x\x07", std::nullopt},
        {"\x1b]2;\x07", ""},
        {"\x1b]1;unended\x1b]2;after\x07", "after"},
        {"no title", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scanner().read(c.chunk).title, c.title) << c.chunk;
    }
}

namespace {

// What a scanner reads in `pieces`, fed one after another.
Found readInPieces(const std::vector<std::string>& pieces) {
    Scanner scanner;
    Found all;
    for (const auto& piece : pieces) {
        auto found = scanner.read(piece);
        all.prompt = all.prompt || found.prompt;
        all.marks.insert(all.marks.end(), found.marks.begin(), found.marks.end());
        if (found.title) {
            all.title = found.title;
        }
    }
    return all;
}

} // namespace

// A program's write reaches the host in as many reads as the system makes of it: every sequence
// is read whole wherever the reads cut it, once, in order.
TEST(OutputScanner, ASequenceCutAnywhereIsReadWhole) {
    const std::string stream =
        "$ \x1b]133;A\x07\x1b[1mls\x1b]2;split title\x07\x1b]133;C;cmdline_url=ls%20-l\x1b\\"
        "out]put\x1b]0;second\x1b\\\x1b]133;D;2\x07tail\x1b";
    auto whole = readInPieces({stream});
    ASSERT_TRUE(whole.prompt);
    ASSERT_EQ(whole.marks.size(), 2u);
    EXPECT_EQ(whole.marks[0].command, "ls -l");
    EXPECT_EQ(whole.marks[1].exitCode, 2);
    EXPECT_EQ(whole.title, "second");
    // Cut once at every byte, then into pieces of one to seven bytes.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto found = readInPieces({stream.substr(0, cut), stream.substr(cut)});
        EXPECT_EQ(found.prompt, whole.prompt);
        EXPECT_EQ(found.marks, whole.marks);
        EXPECT_EQ(found.title, whole.title);
    }
    for (size_t width : {1, 2, 3, 5, 7}) {
        SCOPED_TRACE(width);
        std::vector<std::string> pieces;
        for (size_t at = 0; at < stream.size(); at += width) {
            pieces.push_back(stream.substr(at, width));
        }
        auto found = readInPieces(pieces);
        EXPECT_EQ(found.marks, whole.marks);
        EXPECT_EQ(found.title, whole.title);
    }
}

// Each chunk's title is the last one that ended in it; a cut title counts in the chunk that ends it.
TEST(OutputScanner, ATitleCountsInTheChunkThatEndsIt) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::optional<std::string>> titles; // per piece
    } cases[] = {
        {{"\x1b]0;split ", "title\x07"}, {std::nullopt, "split title"}},
        {{"\x1b", "]2;t\x07"}, {std::nullopt, "t"}},
        {{"\x1b]2;t\x1b", "\\"}, {std::nullopt, "t"}},
        {{"\x1b]2;a\x1b", "]2;b\x07"}, {std::nullopt, "b"}},       // a new one starts
        {{"\x1b]2;a\x1b", "[mb\x07"}, {std::nullopt, "a\x1b[mb"}}, // the ESC belongs to it
        {{"\x1b]2;", "", "x", "\x07"}, {std::nullopt, std::nullopt, std::nullopt, "x"}},
        {{"\x1b]2;old\x07\x1b]2;ne", "w\x07"}, {"old", "new"}},
        {{"a\x1b", "b]2;x\x07"}, {std::nullopt, std::nullopt}}, // "ESC b ]" is no introducer
        {{"]", "\x1b]2;x\x07"}, {std::nullopt, "x"}},
        {{"\x1b]1;icon ", "\x07"}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        Scanner scanner;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(scanner.read(c.pieces[i]).title, c.titles[i])
                << testing::PrintToString(c.pieces) << " " << i;
        }
    }
}

// A payload that never ends is kept only so far: past that it is dropped up to its end, and what
// follows is read again. Twice and five times the bound are the same.
TEST(OutputScanner, AnUnendedPayloadIsKeptOnlySoFar) {
    for (size_t times : {2, 5}) {
        SCOPED_TRACE(times);
        Scanner scanner;
        EXPECT_FALSE(scanner.read("\x1b]2;").title);
        const std::string block(64 << 10, 'x');
        for (size_t sent = 0; sent < times * Scanner::kMaxUnfinished; sent += block.size()) {
            EXPECT_FALSE(scanner.read(block).title);
        }
        EXPECT_FALSE(scanner.read("\x07").title);
        EXPECT_EQ(scanner.read("\x1b]2;next\x07").title, "next");
    }
    // Just within the bound, a long command line is read whole.
    Scanner scanner;
    std::string command(Scanner::kMaxUnfinished - 64, 'c');
    EXPECT_TRUE(scanner.read("\x1b]133;C;cmdline_url=" + command.substr(0, 1000)).marks.empty());
    EXPECT_TRUE(scanner.read(command.substr(1000)).marks.empty());
    auto found = scanner.read("\x07");
    ASSERT_EQ(found.marks.size(), 1u);
    EXPECT_EQ(found.marks[0].command, command);
}
