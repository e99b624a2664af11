// The four scheme file formats: detection from the content alone, each reader's rules, the writers'
// exact text, and every library scheme surviving a write and a read in every format.
#include "term/text/SchemeFormat.hpp"
#include "term/text/SchemeLibrary.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace welmo {
namespace {

using SchemeFormats::detect;
using SchemeFormats::exportColors;
using SchemeFormats::importColors;
using TerminalText::Colors;

// The sixteen ANSI entries, 0 to 15, in the uppercase form the readers return, so that they
// compare directly with what import gives back.
const std::vector<std::string> kPalette = {"000000", "CC6666", "B5BD68", "F0C674", "81A2BE", "B294BB",
                                           "8ABEB7", "FFFFFF", "4C4C4C", "D54E53", "B9CA4A", "E7C547",
                                           "7AA6DA", "C397D8", "70C0B1", "EAEAEA"};

// Builds a complete Ghostty file: sixteen palette lines, then background and foreground. extra
// goes last so that its lines come after, and can replace, the ones before.
std::string ghostty(std::string extra = "") {
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += "palette = " + std::to_string(i) + "=#" + kPalette[size_t(i)] + "\n";
    }
    return s + "background = #1d1f21\nforeground = #c5c8c6\n" + extra;
}

// Reads a whole fixture in binary from WELMO_FIXTURES/schemes. A file that cannot be opened gives
// an empty string, which the caller asserts against.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(WELMO_FIXTURES) + "/schemes/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SchemeFiles, FormatsHaveTheirRawValuesAndExtensions) {
    // allCases runs in the order iTerm, ghostty, kitty, warp, and Ghostty files have no extension.
    const std::pair<const char*, const char*> expected[] = {
        {"iTerm", "itermcolors"}, {"ghostty", ""}, {"kitty", "conf"}, {"warp", "yaml"}};
    for (size_t i = 0; i < 4; ++i) {
        SchemeFormat f = SchemeFormats::allCases[i];
        EXPECT_EQ(SchemeFormats::rawValue(f), expected[i].first);
        EXPECT_EQ(SchemeFormats::fileExtension(f), expected[i].second);
        EXPECT_EQ(SchemeFormats::fromRaw(expected[i].first), f);
    }
    // fromRaw matches case-sensitively and rejects the empty string.
    EXPECT_FALSE(SchemeFormats::fromRaw("iterm"));
    EXPECT_FALSE(SchemeFormats::fromRaw("Ghostty"));
    EXPECT_FALSE(SchemeFormats::fromRaw(""));
}

TEST(SchemeFiles, DetectionGoesByContentInOrder) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<SchemeFormat> format;
    };
    const std::string plistDict = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    // The rules apply in order. A property-list dictionary is iTerm, while an array falls through
    // to the text rules. Then a line-start "palette" gives Ghostty, "terminal_colors" gives Warp,
    // and "color0" with six hex digits gives Kitty. A line start may follow blanks or the U+2028
    // separator; "x \t palette" has no break, so it matches nothing.
    const Case cases[] = {
        {"a property-list dictionary", plistDict, SchemeFormat::iTerm},
        {"a property-list array goes on to the text rules",
         "<plist version=\"1.0\"><array><string>palette = 1=#000000</string></array></plist>\npalette = "
         "0=#000000",
         SchemeFormat::ghostty},
        {"ghostty", "palette = 0=#000000", SchemeFormat::ghostty},
        {"ghostty after indentation", "# theme\n   palette\t= 0=#000000", SchemeFormat::ghostty},
        {"ghostty wins over warp", "terminal_colors:\npalette = 1=#000000", SchemeFormat::ghostty},
        {"warp", "name: 'x'\nterminal_colors:\n  normal:", SchemeFormat::warp},
        {"warp wins over kitty", "color0 #000000\nterminal_colors :", SchemeFormat::warp},
        {"kitty", "color0 #000000", SchemeFormat::kitty},
        {"kitty without #", "color0\t123abc", SchemeFormat::kitty},
        {"palette in the middle of a line", "my palette = 3", std::nullopt},
        {"color0 with a short colour", "color0 #abc", std::nullopt},
        {"color01 is no color0", "color01 #000000", std::nullopt},
        {"empty", "", std::nullopt},
        {"binary noise", std::string("\xff\xfe\x00palette", 10), std::nullopt},
        {"after a line separator", "x\xE2\x80\xA8palette = 0=#000000", SchemeFormat::ghostty},
        {"blank lines and blanks between the parts", "\r\n \n\t\v palette \n\n\t= 0", SchemeFormat::ghostty},
        {"kitty colour after a line break", "color0\n\n#000000", SchemeFormat::kitty},
        {"no break between the blanks", "x \t palette = 0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect(c.bytes), c.format) << c.what;
    }
}

// A file of nothing but line breaks and blanks is where a backtracking matcher spends its time: every
// line start used to rescan the rest of the run.
TEST(SchemeFiles, LongRunsOfBlankLinesAreDetectedInOneScan) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<SchemeFormat> format;
    };
    // n is 1<<20, so each case has about a million bytes. blanksAndBreaks holds n/2 pairs of "
    // \n", which is also n bytes.
    const size_t n = 1u << 20;
    std::string blanksAndBreaks;
    for (size_t i = 0; i < n / 2; ++i) {
        blanksAndBreaks += " \n";
    }
    const Case cases[] = {
        {"line feeds", std::string(n, '\n'), std::nullopt},
        {"carriage returns", std::string(n, '\r'), std::nullopt},
        {"blanks and breaks", blanksAndBreaks, std::nullopt},
        {"a palette line after them", std::string(n, '\n') + "palette = 0=#000000", SchemeFormat::ghostty},
        {"a kitty line after them", blanksAndBreaks + "color0 #000000", SchemeFormat::kitty},
    };
    // Import fails even for the two detected cases, because a lone palette line or color0 line
    // lacks the other fifteen entries and the foreground and background.
    for (const Case& c : cases) {
        EXPECT_EQ(detect(c.bytes), c.format) << c.what;
        EXPECT_EQ(importColors(c.bytes), std::nullopt) << c.what;
    }
}

TEST(SchemeFiles, ColourValuesAreNormalised) {
    // normalizedHex drops surrounding blanks and quotes and one leading '#', then requires exactly
    // six hex digits and uppercases them. A blank inside the quotes, a doubled '#', a sign, three
    // digits or an alpha pair all fail.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"'#AbCdEf'", "ABCDEF"},     {"\"abcdef\"", "ABCDEF"},      {"  #abcdef\t", "ABCDEF"},
        {"abcdef", "ABCDEF"},        {"'abcdef", "ABCDE"},          {"#abc", std::nullopt},
        {"#abcdef80", std::nullopt}, {"red", std::nullopt},         {"' #abcdef'", std::nullopt},
        {"##abcdef", std::nullopt},  {"+abcde", std::nullopt},      {"", std::nullopt},
        {"'", std::nullopt},         {"\xC2\xA0#abcdef", "ABCDEF"}, // a no-break space is a blank
    };
    for (const auto& [value, expected] : cases) {
        auto got = SchemeFormats::normalizedHex(value);
        // An expected value that is not six characters long stands for a result that must fail.
        // Only "'abcdef", expected as "ABCDE", takes this branch.
        if (expected && expected->size() != 6) {
            EXPECT_FALSE(got) << value; // the dropped last character leaves five digits
        } else {
            EXPECT_EQ(got, expected) << value;
        }
    }
}

TEST(SchemeFiles, GhosttyReaderRules) {
    // Quoted values are accepted too: cursor-color fills the cursor and selection-background fills
    // the selection.
    auto colors = importColors(ghostty("cursor-color = #ff0000\nselection-background = '#00ff00'\n"));
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->ansi, kPalette);
    EXPECT_EQ(colors->foreground, "C5C8C6");
    EXPECT_EQ(colors->background, "1D1F21");
    EXPECT_EQ(colors->cursor, "FF0000");
    EXPECT_EQ(colors->selection, "00FF00");

    // Out-of-range indices never enter the palette, and one missing entry fails the whole file.
    std::string missing7 = ghostty("palette = 16=#000000\npalette = -1=#000000\n");
    // The erased length matches the written line exactly, because ghostty() writes kPalette[7] as
    // "FFFFFF". Indices 16 and -1 fill nothing, so entry 7 stays empty and the import fails.
    missing7.erase(missing7.find("palette = 7="), std::string("palette = 7=#FFFFFF\n").size());
    EXPECT_FALSE(importColors(missing7));

    // The last of two lines wins; comments and odd lines are skipped without stopping the reader.
    auto later =
        SchemeFormats::parseGhostty(ghostty("# background = #000000\nbackground = #123456\nnonsense\n=\n"
                                            "palette = 3=#cc6666=x\npalette = +3=#010203\n"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->background, "123456");
    // "+3" still names entry 3, so it sets 010203. cursor stays empty because the reader adds no
    // cursor when the file has no cursor-color line.
    EXPECT_EQ(later->ansi[3], "010203");
    EXPECT_FALSE(later->cursor);
    // Cutting the file before its background line makes the parse fail, so background is required.
    EXPECT_FALSE(SchemeFormats::parseGhostty(ghostty().substr(0, ghostty().find("background"))));
}

TEST(SchemeFiles, KittyReaderRules) {
    // The first line starts with '#', so it is a comment. "color03" still sets entry 3 in the
    // reader, although detection rejects such a key. Words after a value are ignored.
    std::string text = "#color0 #ffffff\n";
    for (int i = 0; i < 16; ++i) {
        text +=
            (i == 3 ? "color03" : "color" + std::to_string(i)) + "   #" + kPalette[size_t(i)] + " trailing\n";
    }
    // Of the two background lines the later wins. color16 is outside the palette, and the trailing
    // CR is tolerated.
    text += "foreground #c5c8c6\nbackground\t#000000\nbackground #1d1f21\ncolor16 #ffffff\ncursor #abcdef\n"
            "selection_background #fedcba\r\n";
    auto colors = importColors(text);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->ansi, kPalette); // the comment did not set entry 0; color03 set entry 3
    EXPECT_EQ(colors->background, "1D1F21");
    EXPECT_EQ(colors->cursor, "ABCDEF");
    EXPECT_EQ(colors->selection, "FEDCBA");
    // A file with only color0 set fails: all sixteen entries are needed.
    EXPECT_FALSE(SchemeFormats::parseKitty("color0 #000000\nforeground #ffffff\nbackground #000000\n"));
}

TEST(SchemeFiles, WarpReaderRules) {
    std::string text = "name: 'It''s'\nblack: '#111111'\naccent: '#abcdef'\nbackground: '#1d1f21'\n"
                       "foreground: '#c5c8c6'\n  foreground: '#ffffff'\nterminal_colors:\n  normal:\n";
    // Keys under normal: fill entries 0–7 and keys under bright: fill entries 8–15, each by its
    // place in this list.
    const char* names[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    for (int i = 0; i < 8; ++i) {
        text += std::string("    ") + names[i] + ": '#" + kPalette[size_t(i)] + "'\n";
    }
    text += "  bright:\n";
    for (int i = 0; i < 8; ++i) {
        text += std::string("    ") + names[i] + ": '#" + kPalette[size_t(i + 8)] + "'\n";
    }
    auto colors = importColors(text);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->ansi, kPalette);       // the column-0 black before any set filled no palette entry
    EXPECT_EQ(colors->foreground, "C5C8C6"); // the indented foreground was ignored
    EXPECT_EQ(colors->cursor, "ABCDEF");     // accent stands in for the cursor
    // Warp has no selection key, so selection stays empty.
    EXPECT_FALSE(colors->selection);
}

TEST(SchemeFiles, PropertyListsAreNeverTriedAsText) {
    // A dictionary without colours is iTerm2 and gives nothing, even though its text would read
    // as Ghostty.
    std::string inside =
        "<plist version=\"1.0\"><dict><key>k</key><string>" + ghostty() + "</string></dict></plist>";
    EXPECT_EQ(detect(inside), SchemeFormat::iTerm);
    EXPECT_FALSE(importColors(inside));
    // Text after the document makes it no property list at all; then the text rules decide.
    std::string after = "<plist version=\"1.0\"><dict/></plist>\n" + ghostty();
    EXPECT_EQ(detect(after), SchemeFormat::ghostty);
    EXPECT_TRUE(importColors(after));
}

TEST(SchemeFiles, WritersProduceTheDocumentedText) {
    // Cursor and selection are left empty. The writers fill the cursor from the foreground and the
    // selection from ansi[8] (4C4C4C), and they write hex in lowercase.
    Colors c{kPalette, "C5C8C6", "1D1F21", std::nullopt, std::nullopt};
    std::string g = exportColors(SchemeFormat::ghostty, c, "It's");
    // Takes the first two lines: the name as a comment, then palette entry 0.
    EXPECT_EQ(g.substr(0, g.find('\n', g.find('\n') + 1) + 1), "# It's\npalette = 0=#000000\n");
    EXPECT_NE(
        g.find("palette = 15=#eaeaea\nbackground = #1d1f21\nforeground = #c5c8c6\ncursor-color = #c5c8c6\n"
               "selection-background = #4c4c4c\n"),
        std::string::npos);
    EXPECT_EQ(g.back(), '\n');

    std::string k = exportColors(SchemeFormat::kitty, c, "It's");
    EXPECT_EQ(k.find("# It's\nforeground #c5c8c6\nbackground #1d1f21\ncursor #c5c8c6\n"
                     "selection_background #4c4c4c\ncolor0 #000000\ncolor1 #cc6666\n"),
              0u);
    EXPECT_NE(k.find("color15 #eaeaea\n"), std::string::npos);

    std::string w = exportColors(SchemeFormat::warp, c, "It's");
    // The whole Warp file must match exactly. The apostrophe is doubled inside the single quotes,
    // accent and cursor both take the foreground, and a dark background such as 1D1F21 gives
    // "details: darker".
    EXPECT_EQ(w, "name: 'It''s'\naccent: '#c5c8c6'\ncursor: '#c5c8c6'\nbackground: '#1d1f21'\n"
                 "foreground: '#c5c8c6'\ndetails: darker\nterminal_colors:\n  normal:\n"
                 "    black: '#000000'\n    red: '#cc6666'\n    green: '#b5bd68'\n    yellow: '#f0c674'\n"
                 "    blue: '#81a2be'\n    magenta: '#b294bb'\n    cyan: '#8abeb7'\n    white: '#ffffff'\n"
                 "  bright:\n    black: '#4c4c4c'\n    red: '#d54e53'\n    green: '#b9ca4a'\n"
                 "    yellow: '#e7c547'\n    blue: '#7aa6da'\n    magenta: '#c397d8'\n    cyan: '#70c0b1'\n"
                 "    white: '#eaeaea'\n");
    Colors light = c;
    // The light background FDF6E3 switches the Warp writer to "details: lighter".
    light.background = "FDF6E3";
    EXPECT_NE(exportColors(SchemeFormat::warp, light, "L").find("details: lighter\n"), std::string::npos);

    // The iTerm writer leaves the name out of its output.
    std::string plist = exportColors(SchemeFormat::iTerm, c, "ignored");
    EXPECT_EQ(plist.find("<!DOCTYPE"), std::string::npos);
    EXPECT_NE(plist.find("<key>Cursor Text Color</key>"), std::string::npos);
    EXPECT_NE(plist.find("<string>sRGB</string>"), std::string::npos);
    EXPECT_NE(plist.find("<real>0.8</real>"), std::string::npos); // 204/255 in its shortest form
    EXPECT_EQ(plist.find("ignored"), std::string::npos);
}

TEST(SchemeFiles, ALineBreakInANameCannotStartAnotherLine) {
    Colors c{kPalette, "C5C8C6", "1D1F21", std::nullopt, std::nullopt};
    // Each name carries a break (LF, CRLF, or U+2028) followed by a line that would set the
    // background or color0. Read back, neither value may change, and the first "Evil" must be
    // followed by a space.
    for (const char* name : {"Evil\nbackground = #ff0000", "Evil\r\ncolor0 #ff0000", "Evil\xE2\x80\xA8x"}) {
        for (SchemeFormat f : {SchemeFormat::ghostty, SchemeFormat::kitty, SchemeFormat::warp}) {
            std::string text = exportColors(f, c, name);
            auto back = importColors(text);
            ASSERT_TRUE(back) << name;
            EXPECT_EQ(back->background, "1D1F21") << SchemeFormats::rawValue(f);
            EXPECT_EQ(back->ansi[0], "000000") << SchemeFormats::rawValue(f);
            EXPECT_EQ(text.find("Evil "), text.find("Evil")) << "the break became a space";
        }
    }
}

TEST(SchemeFiles, EveryLibrarySchemeSurvivesEveryFormat) {
    ASSERT_FALSE(SchemeLibrary::entries().empty());
    // Every library scheme is written with and without its own cursor and selection, in each
    // format. Detection must name the writer's format and import must give the colours back.
    for (const auto& e : SchemeLibrary::entries()) {
        for (bool withExtras : {true, false}) {
            Colors c{e.ansi, e.foreground, e.background, std::nullopt, std::nullopt};
            if (withExtras) {
                c.cursor = e.cursor;
                c.selection = e.selection;
            }
            for (SchemeFormat f : SchemeFormats::allCases) {
                std::string bytes = exportColors(f, c, e.name);
                ASSERT_EQ(detect(bytes), f) << e.name << " as " << SchemeFormats::rawValue(f);
                auto back = importColors(bytes);
                ASSERT_TRUE(back) << e.name << " as " << SchemeFormats::rawValue(f);
                EXPECT_EQ(back->ansi, c.ansi) << e.name;
                EXPECT_EQ(back->foreground, c.foreground) << e.name;
                EXPECT_EQ(back->background, c.background) << e.name;
                // With no cursor given, the writer used the foreground, so that is what reads
                // back.
                EXPECT_EQ(back->cursor, c.cursor.value_or(c.foreground)) << e.name;
                // Warp carries no selection. The other formats fall back to ansi[8] when none is
                // given.
                if (f == SchemeFormat::warp) {
                    EXPECT_FALSE(back->selection);
                } else {
                    EXPECT_EQ(back->selection, c.selection.value_or(c.ansi[8])) << e.name;
                }
            }
        }
    }
}

TEST(SchemeFiles, RealFilesFromTheCollectionRead) {
    struct Case {
        const char* file;
        SchemeFormat format;
        std::vector<std::string> ansi;
        const char* foreground;
        const char* background;
        const char* cursor;
        const char* selection;
    };
    // Three real files, one each for Ghostty, Kitty and iTerm. "Tomorrow Night" has no extension
    // and is detected as Ghostty from its content alone. Expected colours are uppercase, as the
    // readers return them.
    const Case cases[] = {
        {"Tomorrow Night",
         SchemeFormat::ghostty,
         {"000000", "CC6666", "B5BD68", "F0C674", "81A2BE", "B294BB", "8ABEB7", "FFFFFF", "4C4C4C", "CC6666",
          "B5BD68", "F0C674", "81A2BE", "B294BB", "8ABEB7", "FFFFFF"},
         "C5C8C6",
         "1D1F21",
         "C5C8C6",
         "373B41"},
        {"Catppuccin Mocha.conf",
         SchemeFormat::kitty,
         {"45475A", "F38BA8", "A6E3A1", "F9E2AF", "89B4FA", "F5C2E7", "94E2D5", "BAC2DE", "585B70", "F7AEC2",
          "C2ECBF", "FCD682", "AECCFC", "F398DA", "B1EAE1", "A6ADC8"},
         "CDD6F4",
         "1E1E2E",
         "F5E0DC",
         "CDD6F4"},
        {"Tomorrow Night Eighties.itermcolors",
         SchemeFormat::iTerm,
         {"000000", "F2777A", "99CC99", "FFCC66", "6699CC", "CC99CC", "66CCCC", "FFFFFF", "595959", "F2777A",
          "99CC99", "FFCC66", "6699CC", "CC99CC", "66CCCC", "FFFFFF"},
         "CCCCCC",
         "2D2D2D",
         "CCCCCC",
         "515151"},
    };
    for (const Case& c : cases) {
        std::string bytes = fixture(c.file);
        // An empty string means the fixture could not be read, so the case stops there.
        ASSERT_FALSE(bytes.empty()) << c.file;
        EXPECT_EQ(detect(bytes), c.format) << c.file;
        auto colors = importColors(bytes);
        ASSERT_TRUE(colors) << c.file;
        EXPECT_EQ(colors->ansi, c.ansi) << c.file;
        EXPECT_EQ(colors->foreground, c.foreground) << c.file;
        EXPECT_EQ(colors->background, c.background) << c.file;
        EXPECT_EQ(colors->cursor, c.cursor) << c.file;
        EXPECT_EQ(colors->selection, c.selection) << c.file;
    }
}

} // namespace
} // namespace welmo
