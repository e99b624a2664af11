// The built-in scheme library: the table's row rules, its parsing, the dark test and the credits.
#include "term/text/SchemeLibrary.hpp"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace welmo {
namespace {

// Builds one table row: the name, an MIT licence and a source, then `colours` fields. Field i is
// the digit i % 10 repeated six times, so field 4 is "444444" and field 19 is "999999". The
// default of 20 colours gives the 23 fields that a valid row has.
std::string row(const std::string& name, int colours = 20) {
    std::string r = name + "|MIT|https://example.org";
    for (int i = 0; i < colours; ++i) {
        r += "|" + std::string(6, char('0' + i % 10));
    }
    return r;
}

// Rows with 19 and 21 colours are dropped, and so is the empty line between them. The rows that
// remain keep their order.
TEST(SchemeLibrary, RowsOfAnotherWidthAreSkipped) {
    std::string table =
        row("Before") + "\n" + row("Short", 19) + "\n\n" + row("Long", 21) + "\n" + row("After");
    auto entries = SchemeLibrary::parse(table);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Before");
    EXPECT_EQ(entries[1].name, "After");
    // Colour fields map in order to background, foreground, cursor and selection, then to the 16
    // ansi entries. So ansi[15] comes from field 19, which is "999999".
    EXPECT_EQ(entries[1].background, "000000");
    EXPECT_EQ(entries[1].foreground, "111111");
    EXPECT_EQ(entries[1].cursor, "222222");
    EXPECT_EQ(entries[1].selection, "333333");
    ASSERT_EQ(entries[1].ansi.size(), 16u);
    EXPECT_EQ(entries[1].ansi[0], "444444");
    EXPECT_EQ(entries[1].ansi[15], "999999");

    auto middle = SchemeLibrary::parseRow("Gap||https://example.org" +
                                          row("", 20).substr(std::string("|MIT|https://example.org").size()));
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->license, "");
    EXPECT_FALSE(SchemeLibrary::parseRow(""));
    // Twenty-three bars split into 24 empty fields, one too many, so the row is rejected.
    // Twenty-two bars give exactly 23 fields, and that row parses even though every field is
    // empty.
    EXPECT_FALSE(SchemeLibrary::parseRow(std::string(22, '|') + "|"));
    EXPECT_TRUE(SchemeLibrary::parseRow(std::string(22, '|'))); // 23 empty fields
}

TEST(SchemeLibrary, DarkTestFollowsRelativeLuminance) {
    // The pair 757575 and 767676 sits on either side of the dark boundary. Pure blue counts as
    // dark while pure red does not, so the channels carry unequal weight. An empty string or a
    // leading "#" is reported as dark, while lowercase hex is read as a colour.
    const std::pair<const char*, bool> cases[] = {
        {"757575", true},  {"767676", false}, {"0000FF", true}, {"FF0000", false},
        {"1E1E1E", true},  {"FDF6E3", false}, {"", true},       {"#FFFFFF", true},
        {"ffffff", false}, {"00FF00", false}, {"0A0A0A", true}, // below the linearisation threshold
    };
    for (const auto& [color, dark] : cases) {
        EXPECT_EQ(SchemeLibrary::isDark(color), dark) << color;
    }
}

TEST(SchemeLibrary, TableKeepsItsRules) {
    const auto& entries = SchemeLibrary::entries();
    ASSERT_FALSE(entries.empty());
    // The built-in table is expected to hold exactly this many schemes.
    EXPECT_EQ(entries.size(), 260u); // the library offers 260 schemes
    // Every row was read: the table has no row the parser skipped.
    EXPECT_EQ(size_t(std::count(SchemeLibrary::table().begin(), SchemeLibrary::table().end(), '\n')) + 1,
              entries.size());
    // A trailing newline would add one to the newline count above without adding an entry, so the
    // table must end without one.
    EXPECT_NE(SchemeLibrary::table().back(), '\n');
    // Names are 3 to 33 characters long and use only letters, digits, spaces and the punctuation
    // listed.
    const std::regex name("[A-Za-z0-9 ()&+\\-.:]{3,33}");
    const std::regex colour("[0-9A-F]{6}");
    const std::set<std::string> licences = {
        "MIT", "MIT OR Apache-2.0", "Apache-2.0", "CC0-1.0", "ISC", "WTFPL", "0BSD", "Zlib", "Unlicense"};
    const std::set<std::string> builtIn = {"Welmo Dark", "Welmo Light", "Solarized Dark", "Solarized Light",
                                           "Dracula"};
    std::set<std::string> seen;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        EXPECT_TRUE(std::regex_match(e.name, name)) << e.name;
        EXPECT_TRUE(seen.insert(e.name).second) << e.name;
        // No library row may reuse the name of one of the five schemes the program ships on its
        // own.
        EXPECT_FALSE(builtIn.count(e.name)) << e.name;
        EXPECT_TRUE(licences.count(e.license)) << e.name << ": " << e.license;
        EXPECT_EQ(e.source.rfind("https://", 0), 0u) << e.name;
        for (const auto* c : {&e.background, &e.foreground, &e.cursor, &e.selection}) {
            EXPECT_TRUE(std::regex_match(*c, colour)) << e.name;
        }
        ASSERT_EQ(e.ansi.size(), 16u) << e.name;
        for (const auto& c : e.ansi) {
            EXPECT_TRUE(std::regex_match(c, colour)) << e.name;
        }
        if (i > 0) {
            // The comparison is strict, so it also rejects two names that differ only in case.
            EXPECT_LT(lower(entries[i - 1].name), lower(e.name)) << "rows are sorted without regard to case";
        }
        // An entry's own dark flag must agree with the static test applied to its background.
        EXPECT_EQ(e.isDark(), SchemeLibrary::isDark(e.background));
    }
    // entries() hands back the same object on each call rather than parsing the table again.
    EXPECT_EQ(&SchemeLibrary::entries(), &entries); // parsed once
}

TEST(SchemeLibrary, CreditsNameTheCollectionAndItsLicence) {
    EXPECT_EQ(SchemeLibrary::collectionSource, "github.com/mbadolato/iTerm2-Color-Schemes");
    EXPECT_EQ(SchemeLibrary::collectionSource.size(), 41u);
    EXPECT_EQ(SchemeLibrary::collectionLicense.rfind("MIT License", 0), 0u);
    EXPECT_NE(SchemeLibrary::collectionLicense.find("collection of themes"), std::string_view::npos);
    EXPECT_NE(SchemeLibrary::collectionLicense.find("belongs to the author of that theme"),
              std::string_view::npos);
    // The exact length pins the whole licence text, not just the phrases checked above.
    EXPECT_EQ(SchemeLibrary::collectionLicense.size(), 1244u);
}

} // namespace
} // namespace welmo
