// Character widths as the programs in the terminal count them (the C library's wcwidth in a UTF-8
// locale, as bash, readline, vim, less and tmux do), so that a line a program redraws with its own
// count of columns shows what the program holds. Recorded bash sessions editing Devanagari and
// emoji command lines end with the same screen and cursor as in tmux.
#include "TermTestSupport.hpp"
#include "term/engine/CharWidth.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

TEST(Widths, CodePointsCountAsTheCLibraryCountsThem) {
    struct Case {
        char32_t c;
        int width;
        const char* what;
    } cases[] = {
        {U'a', 1, "ASCII"},
        {0x093F, 1, "Devanagari vowel sign I: a spacing mark takes a column"},
        {0x0940, 1, "Devanagari vowel sign II"},
        {0x0E33, 1, "Thai sara am"},
        {0x1F3FD, 2, "emoji skin-tone modifier: two columns of its own"},
        {0x00AD, 1, "soft hyphen prints"},
        {0x1F1E6, 1, "regional indicator"},
        {0x1F44D, 2, "emoji"},
        {0x4E2D, 2, "CJK ideograph"},
        {0x1100, 2, "Hangul leading consonant"},
        {0x0902, 0, "Devanagari anusvara joins"},
        {0x094D, 0, "virama joins"},
        {0x0E31, 0, "Thai mai han-akat joins"},
        {0x0301, 0, "combining acute"},
        {0x200D, 0, "zero-width joiner"},
        {0xFE0F, 0, "emoji presentation selector"},
        {0x1161, 0, "Hangul vowel jamo joins its consonant"},
        {0x200B, 0, "zero-width space"},
        {0x0085, -1, "C1 control"},
        {0x0378, -1, "unassigned"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charWidth(c.c), c.width) << c.what;
    }
}

TEST(Widths, TheProgramsCountMovesTheCursorInsideClusters) {
    struct Case {
        const char* name;
        std::string text;
        int column;
    } cases[] = {
        // hi (2 vowel signs with a column each) + anusvara: h, i, di, i = 4 columns.
        {"Devanagari", "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80", 4},
        {"emoji and skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 4},
        // Woman, joiner, laptop: bash counts 2 + 0 + 2 (tmux 3.3a joins them into two columns).
        {"joined emoji", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 4},
        {"flag", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},
        {"soft hyphen",
         "a\xc2\xad"
         "b",
         3},
        {"heart with presentation selector", "\xe2\x9d\xa4\xef\xb8\x8f", 1},
        {"C1 control and unassigned print nothing",
         "a\xc2\x85\xcd\xb8"
         "b",
         2},
    };
    for (const auto& c : cases) {
        Terminal t(20, 2, 0);
        t.feed(c.text);
        EXPECT_EQ(t.cursorColumn(), c.column) << c.name;
    }
}

class RecordedBash : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedBash, ShowsTheCommandLineAsTmuxDoes) {
    std::string name = GetParam();
    std::string path = std::string(WELMO_FIXTURES) + "/term/recordings/" + name + ".out";
    std::string recording = termtest::readFixture("term/recordings/" + name + ".out");
    ASSERT_FALSE(recording.empty()) << name;
    Terminal whole(80, 24, 100);
    whole.feed(recording);
    Terminal bytewise(80, 24, 100);
    termtest::feedInChunks(bytewise, recording, 1);
    std::string ours = termtest::screenReport(whole);
    EXPECT_EQ(termtest::screenReport(bytewise), ours);

    std::string recorded = termtest::readFixture("term/recordings/" + name + ".tmux");
    ASSERT_FALSE(recorded.empty()) << name;
    EXPECT_EQ(ours, recorded) << "as tmux showed it when recorded";
    if (auto live = termtest::tmuxReport(path, 80, 24)) {
        EXPECT_EQ(ours, *live) << "as the installed tmux shows it";
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordedBash,
                         ::testing::Values("bash-devanagari", "bash-devanagari-wrap", "bash-emoji"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
