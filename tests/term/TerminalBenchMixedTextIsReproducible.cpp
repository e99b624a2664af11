// The terminal window bench's second file: the same bytes for the same size on every run, whole
// lines of valid UTF-8 that leave no rendition set, mostly plain lines of varied length (some
// empty, some wider than the bench's 100 columns) with coloured, 256-colour and wide-character
// lines among them, as the engine shows them.
#include "bench/term-window/MixedText.hpp"
#include "term/engine/Terminal.hpp"

#include <gtest/gtest.h>
#include <set>
#include <unicode/utf8.h>

using namespace welmo::term;

namespace {

std::vector<std::string> benchTextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

bool benchTextIsUtf8(const std::string& s) {
    int32_t i = 0;
    while (i < int32_t(s.size())) {
        UChar32 c;
        U8_NEXT(s.data(), i, int32_t(s.size()), c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(TerminalBenchMixedText, SameBytesForTheSameSizeInWholeLines) {
    for (size_t size : {size_t(1), size_t(4096), size_t(1) << 20}) {
        std::string text = termbench::mixedText(size);
        EXPECT_EQ(text, termbench::mixedText(size)) << size;
        EXPECT_GE(text.size(), size);
        EXPECT_LT(text.size(), size + 2048) << "at most one line past the size";
        EXPECT_EQ(text.back(), '\n');
        EXPECT_TRUE(benchTextIsUtf8(text));
    }
    // A larger file begins as the smaller one: its lines do not depend on the size asked for.
    std::string small = termbench::mixedText(4096);
    EXPECT_EQ(termbench::mixedText(1 << 20).substr(0, small.size()), small);
}

TEST(TerminalBenchMixedText, MostlyPlainLinesOfVariedLengthAmongColoursAndWideCharacters) {
    std::string text = termbench::mixedText(1 << 20);
    size_t plain = 0, empty = 0, coloured = 0, palette = 0, wide = 0, wrapping = 0;
    std::set<size_t> lengths;
    auto lines = benchTextLines(text);
    for (const auto& line : lines) {
        bool escapes = line.find('\x1b') != std::string::npos;
        bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return uint8_t(c) < 0x80; });
        if (escapes) {
            // Every rendition it sets is reset before the line ends.
            EXPECT_EQ(line.rfind("\x1b[0m"), line.rfind('\x1b')) << line;
            (line.find("\x1b[38;5;") != std::string::npos ? palette : coloured) += 1;
        }
        if (!ascii) {
            ++wide;
        }
        if (!escapes && ascii) {
            ++plain;
            lengths.insert(line.size());
            empty += line.empty() ? 1 : 0;
            wrapping += line.size() > 100 ? 1 : 0;
        }
    }
    ASSERT_GT(lines.size(), 1000u);
    EXPECT_GT(plain, lines.size() * 7 / 10);
    EXPECT_GT(empty, 0u);
    EXPECT_GT(wrapping, lines.size() / 50);
    EXPECT_GT(lengths.size(), 100u);
    for (size_t kind : {coloured, palette, wide}) {
        EXPECT_GT(kind, lines.size() / 50);
        EXPECT_LT(kind, lines.size() / 5);
    }

    // On a 100-column screen the wide characters take two columns and the colours show.
    Terminal t(100, 30, 2000);
    std::string feed;
    for (char c : text.substr(0, 64 << 10)) {
        feed += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    t.feed(feed);
    bool sawWide = false, sawColour = false;
    for (size_t row = 0; row < t.lineCount(); ++row) {
        const Line* line = t.line(row);
        for (int col = 0; col < line->cellCount(); ++col) {
            sawWide = sawWide || line->cell(col).width == 2;
            sawColour = sawColour || !(line->cell(col).foreground == Color::defaultColor());
        }
    }
    EXPECT_TRUE(sawWide);
    EXPECT_TRUE(sawColour);
    // Nothing is left set after the last line.
    t.feed("x");
    EXPECT_TRUE(t.line(t.screenTop() + size_t(t.cursorRow()))->cell(0).attribute() == Attribute{});
}

// The colour-heavy file: about 60 % of its lines coloured or wide, the same bytes every run; the
// default file about a fifth of its lines so.
TEST(TerminalBenchMixedText, AColourHeavyFileHasTheShareAskedFor) {
    for (auto [drawn, shown] : {std::pair{22, 0.20}, std::pair{66, 0.60}}) {
        SCOPED_TRACE(drawn);
        std::string text = termbench::mixedText(1 << 20, uint64_t(drawn));
        EXPECT_EQ(text, termbench::mixedText(1 << 20, uint64_t(drawn)));
        auto lines = benchTextLines(text);
        size_t coloured = 0;
        for (const auto& line : lines) {
            bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return uint8_t(c) < 0x80; });
            coloured += line.find('\x1b') != std::string::npos || !ascii ? 1 : 0;
        }
        EXPECT_NEAR(double(coloured) / double(lines.size()), shown, 0.02);
    }
}
