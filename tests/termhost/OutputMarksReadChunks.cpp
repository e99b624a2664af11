// What the host reads in one chunk of output: OSC payloads, command marks and titles.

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
        {"x\x1b]1;c\x1b]2;d\x07", {"1;c\x1b]2;d"}}, // an ESC not before "\" belongs to the payload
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
        EXPECT_EQ(oscPayloads(c.chunk), c.payloads) << c.chunk;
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
    auto marks =
        commandMarks("\x1b]133;A\x07$ \x1b]133;C;cmdline_url=ls\x07out\x1b]133;D;0\x07\x1b]133;A\x07");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].kind, Kind::commandStart);
    EXPECT_EQ(marks[1].exitCode, 0);
}

TEST(OutputMarks, OnlyTheBarePromptMarkCounts) {
    EXPECT_TRUE(hasPromptMark("out\x1b]133;A\x07$ "));
    EXPECT_TRUE(hasPromptMark("\x1b]133;A\x1b\\"));
    EXPECT_FALSE(hasPromptMark("\x1b]133;A;aid=1\x07"));
    EXPECT_FALSE(hasPromptMark("\x1b]133;A"));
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
        {"no title", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastTitle(c.chunk), c.title) << c.chunk;
    }
}
