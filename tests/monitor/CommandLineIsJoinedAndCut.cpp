#include "core/monitor/CommandLineText.hpp"

#include <gtest/gtest.h>

namespace {
const std::string kEllipsis = "\xE2\x80\xA6";
} // namespace

TEST(CommandLineIsJoinedAndCut, FourHundredCharactersStayWholeOneMoreIsCut) {
    std::string exact(400, 'a');
    EXPECT_EQ(welmo::joinArguments({exact}), exact);
    EXPECT_EQ(welmo::joinArguments({std::string(398, 'b'), "c"}), std::string(398, 'b') + " c");
    EXPECT_EQ(welmo::joinArguments({std::string(401, 'a')}), std::string(400, 'a') + kEllipsis);
    EXPECT_EQ(welmo::joinArguments({std::string(200, 'x'), std::string(300, 'y')}),
              std::string(200, 'x') + " " + std::string(199, 'y') + kEllipsis);
    EXPECT_EQ(welmo::joinArguments({}), "");
    EXPECT_EQ(welmo::joinArguments({"sh", "", "x"}), "sh  x");
}

TEST(CommandLineIsJoinedAndCut, CountsCharactersNotBytes) {
    // 400 Cyrillic letters are 800 bytes and fit; a letter with a combining accent is one character.
    std::string cyrillic;
    for (int i = 0; i < 400; ++i) {
        cyrillic += "\xD0\xB6";
    }
    EXPECT_EQ(welmo::joinArguments({cyrillic}), cyrillic);
    std::string accented;
    for (int i = 0; i < 401; ++i) {
        accented += "e\xCC\x81";
    }
    EXPECT_EQ(welmo::joinArguments({accented}), accented.substr(0, 400 * 3) + kEllipsis);
}

TEST(CommandLineIsJoinedAndCut, InvalidUTF8IsReplaced) {
    const std::pair<std::string, std::string> cases[] = {
        {"ok", "ok"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},          // a cut-off sequence is one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(welmo::repairUTF8(in), out);
    }
}
