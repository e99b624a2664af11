// Terminal text helpers: escape stripping, file links, colour files and the screen as text.

#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/text/TerminalText.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using namespace welmo::TerminalText;

// Each case pairs an input with the text expected back. Complete sequences and strings ended by
// BEL or by ESC backslash go whole, and a carriage return is dropped. A lone ESC, an ESC before a
// letter outside the accepted forms, and other control bytes such as BEL and backspace are all
// kept. The last case shows that multi-byte UTF-8 before a sequence passes through unchanged.
TEST(StripEscapes, RemovesCommandsSequencesEscapesAndCarriageReturns) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\x1b[1;31mred\x1b[0m\r\n", "red\n"},
        {"\x1b]0;title\x07x", "x"},
        {"\x1b]8;;file\x1b\\y", "y"},
        {"\x1b]0;title"
         "z",
         "0;titlez"}, // no terminator: only ESC and the bracket go
        {"\x1b[?1049h\x1b[2 qa\tb", "a\tb"},
        {"\x1b"
         "D\x1b"
         "M\x1b"
         "_ok",
         "ok"},
        {"\x1b"
         "7\x1b=ok",
         "\x1b"
         "7\x1b=ok"},           // outside the two-character forms
        {"\x1b[12", "\x1b[12"}, // an unfinished sequence stays
        {"\x1b]0;a\x1b[31mb", "0;ab"},
        {"\x1b", "\x1b"},
        {"\x1b"
         "a",
         "\x1b"
         "a"},
        {"\x07\x08 ok", "\x07\x08 ok"},
        {"žluť\x1b[0m", "žluť"},
    };
    for (const auto& c : cases) {
        // The raw input is streamed into the failure message, so a failing case names itself.
        EXPECT_EQ(stripEscapes(c.in), c.out) << c.in;
    }
}

TEST(FileLink, ResolvesExistingPathsWithLineSuffixes) {
    platform::fake::TempDir dir;
    std::string home = dir / "home";
    platform::createDirectories(home);
    // The fake folders are rooted at the temporary directory, so home() resolves to dir/home,
    // which the assertion below confirms before any "~" path is tried.
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(),
                                              std::make_shared<platform::fake::FakeFolders>(dir.path()));
    std::string project = dir / "p";
    platform::createDirectories(project + "/src");
    std::ofstream(project + "/src/main.c") << "x";
    std::ofstream(home + "/notes.txt") << "x";
    std::ofstream(project + "/b.txt") << "x";
    ASSERT_EQ(platform::folders()->home(), home);

    // A trailing ":line:column:" or ":line" suffix is dropped before the path is checked, while
    // ":x" below is not taken for a suffix, so that path never exists.
    EXPECT_EQ(fileLink("src/main.c:12:5:", project), project + "/src/main.c");
    EXPECT_EQ(fileLink("src/main.c:12", project), project + "/src/main.c");
    // The "~" is expanded from the installed folders' home, and no project directory is needed for
    // it.
    EXPECT_EQ(fileLink("~/notes.txt:7", std::nullopt), home + "/notes.txt");
    // The directory "a" is never created, yet the result is project/b.txt, so ".." is folded into
    // the path before the existence check.
    EXPECT_EQ(fileLink("a/../b.txt", project), project + "/b.txt");
    EXPECT_EQ(fileLink(project + "/./src//main.c", std::nullopt), project + "/src/main.c");
    // A directory resolves as well as a file does.
    EXPECT_EQ(fileLink(project + "/src", std::nullopt), project + "/src");
    EXPECT_EQ(fileLink(dir / "missing", std::nullopt), std::nullopt);
    EXPECT_EQ(fileLink("src/main.c:x", project), std::nullopt);
    EXPECT_EQ(fileLink("", project), std::nullopt);
}

namespace {

std::string color(double r, double g, double b) {
    return "<dict><key>Red Component</key><real>" + std::to_string(r) +
           "</real><key>Green Component</key><real>" + std::to_string(g) +
           "</real><key>Blue Component</key><real>" + std::to_string(b) +
           "</real><key>Alpha Component</key><real>1</real></dict>";
}

// Ansi entry i gets red i/15, so Ansi 0 is (0,0,1) and Ansi 15 is (1,0,1). The foreground has
// out-of-range components, and no Selection key is ever written.
std::string scheme(int ansiCount, bool cursor) {
    std::string body;
    for (int i = 0; i < ansiCount; ++i) {
        body += "<key>Ansi " + std::to_string(i) + " Color</key>" + color(i / 15.0, 0, 1);
    }
    body += "<key>Foreground Color</key>" + color(0.5, 1.2, -0.1);
    body += "<key>Background Color</key>" + color(0, 0, 0);
    if (cursor) {
        body += "<key>Cursor Color</key>" + color(1, 1, 1);
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body + "</dict></plist>";
}

} // namespace

TEST(Colors, ReadsAWholeSchemeOrNothing) {
    auto colors = Colors::fromPlist(scheme(16, false));
    ASSERT_TRUE(colors);
    ASSERT_EQ(colors->ansi.size(), 16u);
    EXPECT_EQ(colors->ansi[0], "0000FF");
    EXPECT_EQ(colors->ansi[15], "FF00FF");
    EXPECT_EQ(colors->foreground, "80FF00"); // 0.5 × 255 = 127.5 rounds up
    EXPECT_EQ(colors->background, "000000");
    EXPECT_EQ(colors->cursor, std::nullopt);
    EXPECT_EQ(colors->selection, std::nullopt);
    EXPECT_EQ(Colors::fromPlist(scheme(16, true))->cursor, "FFFFFF");
    // Fifteen Ansi entries give nothing, even with a cursor colour present.
    EXPECT_EQ(Colors::fromPlist(scheme(15, true)), std::nullopt);
    EXPECT_EQ(Colors::fromPlist("not a plist"), std::nullopt);
    EXPECT_EQ(Colors::fromPlist(R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)"),
              std::nullopt);
    std::string textComponent = scheme(16, false);
    // Only the first real pair, the red of Ansi 0, becomes a string, so one component of the wrong
    // type rejects the whole scheme.
    textComponent.replace(textComponent.find("<real>"), 6, "<string>")
        .replace(textComponent.find("</real>"), 7, "</string>");
    EXPECT_EQ(Colors::fromPlist(textComponent), std::nullopt);
    // Each component scales by 255, rounds half up and is clamped. For example, 0.5 gives 127.5,
    // which rounds to 128, and 1.2 gives 306, which is clamped to 255.
    EXPECT_EQ(Colors::component(0.5), 128);
    EXPECT_EQ(Colors::component(1.2), 255);
    EXPECT_EQ(Colors::component(-0.1), 0);
}

TEST(Screen, RendersLinesWithOffsetsForAccessibility) {
    Screen s = screen({"ab  ", "c"}, 1, "c");
    EXPECT_EQ(s.text, "ab\nc");
    EXPECT_EQ(s.lineStarts, (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(s.cursor, 4);
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(s.cursorLine(), 1);
    EXPECT_EQ(s.rangeForLine(0), (Range{0, 2}));
    EXPECT_EQ(s.rangeForLine(1), (Range{3, 1}));
    EXPECT_EQ(s.rangeForLine(2).location, NSNotFound);
    EXPECT_EQ(s.rangeForLine(-1).location, NSNotFound);
    EXPECT_EQ(s.stringForRange({3, 5}), std::nullopt);
    EXPECT_EQ(s.stringForRange({0, 4}), "ab\nc");
    EXPECT_EQ(s.stringForRange({NSNotFound, 0}), std::nullopt);
    EXPECT_EQ(s.lineForIndex(2), 0);
    EXPECT_EQ(s.lineForIndex(3), 1);
    EXPECT_EQ(s.lineForIndex(-5), 0);

    // With no lines there is still one empty line starting at 0.
    Screen empty = screen({}, 0, "");
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.lineStarts, std::vector<int64_t>{0});
    EXPECT_EQ(empty.cursor, 0);

    // Offsets count UTF-16 units: "я" is one, "😀" two; a cursor in trailing spaces stands at the end.
    Screen wide = screen({"я😀 x   ", "\tb"}, 0, "я😀 x     ");
    EXPECT_EQ(wide.lineStarts, (std::vector<int64_t>{0, 6}));
    EXPECT_EQ(wide.cursor, 5);
    EXPECT_EQ(wide.stringForRange({1, 2}), "😀");
    EXPECT_EQ(wide.stringForRange({6, 2}), "\tb");
    // A cursor row past the last line puts the cursor at the end of the text.
    EXPECT_EQ(screen({"ab"}, 7, "").cursor, 2);
}
