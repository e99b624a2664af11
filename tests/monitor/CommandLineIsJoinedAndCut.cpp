/*
 * Checks the command-line text helpers. joinArguments joins arguments with single spaces and cuts
 * the result after 400 characters, adding a marker. charactersEnd gives the byte offset after a
 * number of characters, where CR LF or a letter with its combining accent counts as one.
 * repairUTF8 replaces invalid byte sequences.
 */
#include "core/monitor/CommandLineText.hpp"

#include <gtest/gtest.h>

namespace {
// Appended after a cut; the expectations keep 400 characters before it and do not count it among
// them.
const std::string kEllipsis = "\xE2\x80\xA6";
} // namespace

TEST(CommandLineIsJoinedAndCut, FourHundredCharactersStayWholeOneMoreIsCut) {
    std::string exact(400, 'a');
    EXPECT_EQ(welmo::joinArguments({exact}), exact);
    // 398 letters, one space and "c" make exactly 400 characters, so nothing is cut.
    EXPECT_EQ(welmo::joinArguments({std::string(398, 'b'), "c"}), std::string(398, 'b') + " c");
    EXPECT_EQ(welmo::joinArguments({std::string(401, 'a')}), std::string(400, 'a') + kEllipsis);
    // 200 letters, 1 space and 300 letters make 501 characters; keeping 400 ends the text 199
    // letters into the second argument.
    EXPECT_EQ(welmo::joinArguments({std::string(200, 'x'), std::string(300, 'y')}),
              std::string(200, 'x') + " " + std::string(199, 'y') + kEllipsis);
    EXPECT_EQ(welmo::joinArguments({}), "");
    // An empty argument still gets its separating space, so two spaces stand between "sh" and "x".
    EXPECT_EQ(welmo::joinArguments({"sh", "", "x"}), "sh  x");
}

TEST(CommandLineIsJoinedAndCut, CountsCharactersNotBytes) {
    // 400 Cyrillic letters are 800 bytes and fit; a letter with a combining accent is one character.
    std::string cyrillic;
    for (int i = 0; i < 400; ++i) {
        // Each letter is two bytes, so the 800-byte string is still within the 400-character
        // limit.
        cyrillic += "\xD0\xB6";
    }
    EXPECT_EQ(welmo::joinArguments({cyrillic}), cyrillic);
    std::string accented;
    for (int i = 0; i < 401; ++i) {
        // A letter plus a two-byte combining mark: three bytes that count as one character.
        accented += "e\xCC\x81";
    }
    // 401 characters are cut to 400, which here is 1200 bytes.
    EXPECT_EQ(welmo::joinArguments({accented}), accented.substr(0, 400 * 3) + kEllipsis);
}

// Plain ASCII is counted without the break iterator: each case is cut where the iterator cuts.
TEST(CommandLineIsJoinedAndCut, AsciiEndsWhereTheBreakIteratorEnds) {
    struct Case {
        const char* what;
        std::string text;
        size_t end; // after 4 characters
    };
    const Case cases[] = {
        {"plain", "abcdefgh", 4},
        {"exactly the limit in characters, more in bytes", "ab\r\nc", 5},
        {"CR LF is one character", "a\r\nbcdef", 5},
        {"CR LF across the limit stays whole", "abc\r\nd", 5},
        {"a lone CR is a character of its own", "abc\rdef", 4},
        {"a combining accent after the limit joins the last letter",
         "abcde\xCC\x81"
         "f",
         4},
        {"a combining accent on the fourth letter",
         "abcd\xCC\x81"
         "ef",
         6},
        {"a non-ASCII letter before the limit",
         "a\xD0\xB6"
         "bcdef",
         5},
    };
    for (const auto& c : cases) {
        // The result is the byte offset that ends the first 4 characters; for "ab\r\nc" it is 5,
        // since CR LF is one character in two bytes.
        EXPECT_EQ(welmo::charactersEnd(c.text, 4), c.end) << c.what;
    }
}

TEST(CommandLineIsJoinedAndCut, InvalidUTF8IsReplaced) {
    // Each pair is an input and its expected repair; a valid four-byte sequence passes through
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"ok", "ok"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // a cut-off sequence is one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(welmo::repairUTF8(in), out);
    }
}
