// Names that other programs and other Macs choose, as a row shows them: one line, no control
// characters, nothing that turns the text around, valid UTF-8 and a length a row can hold.

#include "Tovik_Welmo/common/model/ShownName.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(ShownName, ControlsAndReorderingMarksShowAsReplacementCharacters) {
    struct Row {
        std::string name;
        std::string shown;
    };
    const Row rows[] = {
        {"Safari", "Safari"},
        {"Терминал — 2", "Терминал — 2"},
        {"", ""},
        {"two\nlines", "two\uFFFDlines"},
        {"tab\there\r", "tab\uFFFDhere\uFFFD"},
        {"\x1b]0;title\x07", "\uFFFD]0;title\uFFFD"},
        {"del\x7f", "del\uFFFD"},
        {"c1\u0085\u009b", "c1\uFFFD\uFFFD"},
        {"line\u2028para\u2029", "line\uFFFDpara\uFFFD"},
        // "exe.txt" written backwards behind a right-to-left override would read as a text file.
        {"photo\u202Etxt.exe", "photo\uFFFDtxt.exe"},
        {"\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\u2066a\u2067b\u2068c\u2069", "\uFFFDa\uFFFDb\uFFFDc\uFFFD"},
        // Marks that only hint a direction change nothing around them and stay.
        {"\u200Eשלום\u200F", "\u200Eשלום\u200F"},
        {"bad\xff\xfe", "bad\uFFFD\uFFFD"},
        {"cut\xe2\x82", "cut\uFFFD"},
        {"overlong\xc0\x80", "overlong\uFFFD\uFFFD"},
        {"emoji 👩‍💻", "emoji 👩‍💻"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shownName(row.name), row.shown);
    }
}

TEST(ShownName, ALongNameIsCutWholeCharactersFirst) {
    EXPECT_EQ(shownName(std::string(kShownNameCharacters, 'a')), std::string(kShownNameCharacters, 'a'));
    EXPECT_EQ(shownName(std::string(100000, 'a')), std::string(kShownNameCharacters, 'a') + "\u2026");
    // A letter with its accent is one character: the cut never parts them.
    std::string accented;
    for (size_t i = 0; i < kShownNameCharacters + 5; ++i) {
        accented += "e\u0301";
    }
    auto shown = shownName(accented);
    EXPECT_EQ(shown.size(), kShownNameCharacters * 3 + 3);
    EXPECT_EQ(shown.substr(shown.size() - 6), "e\u0301\u2026");
}

} // namespace
