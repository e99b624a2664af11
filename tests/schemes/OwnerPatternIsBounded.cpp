// Owner-written trigger patterns: compiled with a length cap, searched with a time limit and on a
// bounded prefix of the line, so a pattern that backtracks badly cannot hang the terminal.
#include "term/text/OwnerPattern.hpp"

#include <gtest/gtest.h>
#include <string>

namespace welmo {
namespace {

TEST(OwnerPattern, CompilesOnlyWhatIsValidAndShort) {
    EXPECT_FALSE(OwnerPattern::compile("("));
    EXPECT_FALSE(OwnerPattern::compile("[a-"));
    EXPECT_FALSE(OwnerPattern::compile(std::string(OwnerPattern::kMaxPatternBytes + 1, 'a')));
    EXPECT_TRUE(OwnerPattern::compile(std::string(OwnerPattern::kMaxPatternBytes, 'a')));
    EXPECT_TRUE(OwnerPattern::compile("error|failed"));
}

TEST(OwnerPattern, MatchesAnywhereInTheLine) {
    auto p = OwnerPattern::compile("error|failed");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->matches("build failed after 3 s"));
    EXPECT_TRUE(p->matches("error"));
    EXPECT_FALSE(p->matches("all good"));
    auto unicode = OwnerPattern::compile("\\p{Cyrillic}+ готово");
    ASSERT_TRUE(unicode);
    EXPECT_TRUE(unicode->matches("Сборка готово"));
}

TEST(OwnerPattern, ABacktrackingPatternRunsOutOfTimeInsteadOfHanging) {
    auto p = OwnerPattern::compile("(a+)+$");
    ASSERT_TRUE(p);
    // Exponential in the run of a's without the limit: the search gives up and reports no match.
    EXPECT_FALSE(p->matches(std::string(64, 'a') + "!"));
    // The pattern stays usable after a time-out.
    EXPECT_TRUE(p->matches("aaa"));
}

TEST(OwnerPattern, SearchesOnlyTheBoundedPrefix) {
    auto p = OwnerPattern::compile("needle");
    ASSERT_TRUE(p);
    std::string line(OwnerPattern::kMaxLineBytes, '.');
    EXPECT_FALSE(p->matches(line + "needle"));
    EXPECT_TRUE(p->matches("needle" + line));
}

} // namespace
} // namespace welmo
