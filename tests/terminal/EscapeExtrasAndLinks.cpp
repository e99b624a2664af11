// What programs reach through the proprietary escape sequence, what a clicked link opens (and what
// only after asking), and which clipboard writes are taken.
#include "Tovik_Welmo/terminal/model/TerminalEscapeExtras.hpp"
#include "core/common/Base64.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/engine/Terminal.hpp"

#include <climits>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using K = TerminalExtras::Osc1337::Kind;
using A = TerminalExtras::LinkDecision::Action;

// Each payload goes through parseOsc1337, and all three fields are compared, so a case that leaves
// text or critical at its default also checks that they stay empty or false. The key is matched
// case-sensitively: "setmark" is ignored, while "SetMark=anything" still sets a mark and drops its
// value.
TEST(EscapeExtras, TheProprietaryPayloadIsReadByItsExactKey) {
    struct Case {
        std::string payload;
        K kind;
        // These defaults let most cases give only a kind; only the badge, directory and attention
        // cases spell out text or critical.
        std::string text = {};
        bool critical = false;
    };
    // The C++ escape leaves one backslash in the encoded bytes, so the decoded badge text equals
    // this literal exactly.
    std::string cwdFormat = base64Encoded(bytesOf(std::string("dir: \\(cwd)")));
    // Exactly kMaxBadgeFormatBytes bytes decode to themselves; one more byte, in the case below,
    // leaves the kind as badgeFormat with empty text.
    std::string longest(TerminalExtras::kMaxBadgeFormatBytes, 'b');
    // A leading slash plus PATH_MAX bytes is PATH_MAX + 1 bytes in all, one past the system limit,
    // so the directory is ignored rather than cut short.
    std::string longPath = "/" + std::string(PATH_MAX, 'd');
    // CurrentDir keeps everything after the first '=', later '=' signs and trailing spaces
    // included. A rejected badge (invalid base64, a trailing newline, the bytes 0xff 0xfe that are
    // not UTF-8) still reports badgeFormat, with empty text. Attention is critical unless the
    // value is "once". CursorShape outside 0..2, negative, non-numeric or empty is ignored.
    const Case cases[] = {
        {"SetMark", K::setMark},
        {"setmark", K::ignored},
        {"SetMark=anything", K::setMark},
        {"CurrentDir=/tmp", K::currentDir, "/tmp"},
        {"CurrentDir=/a=b c ", K::currentDir, "/a=b c "},
        {"SetBadgeFormat=" + cwdFormat, K::badgeFormat, "dir: \\(cwd)"},
        {"CurrentDir=" + longPath, K::ignored},
        {"SetBadgeFormat=" + base64Encoded(bytesOf(longest)), K::badgeFormat, longest},
        {"SetBadgeFormat=" + base64Encoded(bytesOf(longest + "b")), K::badgeFormat, ""},
        {"SetBadgeFormat=not base64!", K::badgeFormat, ""},
        {"SetBadgeFormat=" + cwdFormat + "\n", K::badgeFormat, ""},
        {"SetBadgeFormat=" + base64Encoded(bytesOf(std::string("\xff\xfe"))), K::badgeFormat, ""},
        {"RequestAttention=once", K::attention, "", false},
        {"RequestAttention=yes", K::attention, "", true},
        {"RequestAttention", K::attention, "", true},
        {"StealFocus", K::stealFocus},
        {"ClearScrollback", K::clearScrollback},
        {"CursorShape=3", K::ignored},
        {"CursorShape=-1", K::ignored},
        {"CursorShape=bar", K::ignored},
        {"CursorShape=", K::ignored},
        {"Unknown=1", K::ignored},
    };
    // Streaming the payload after each expectation names the failing case in the output.
    for (const auto& c : cases) {
        auto got = TerminalExtras::parseOsc1337(c.payload);
        EXPECT_EQ(got.kind, c.kind) << c.payload;
        EXPECT_EQ(got.text, c.text) << c.payload;
        EXPECT_EQ(got.critical, c.critical) << c.payload;
    }
    // The accepted cursor shapes are checked apart because Case has no cursor field; 0, 1 and 2
    // map to blinking block, bar and underline.
    const std::pair<const char*, term::CursorStyle> shapes[] = {
        {"CursorShape=0", term::CursorStyle::BlinkingBlock},
        {"CursorShape=1", term::CursorStyle::BlinkingBar},
        {"CursorShape=2", term::CursorStyle::BlinkingUnderline},
    };
    for (const auto& [payload, style] : shapes) {
        auto got = TerminalExtras::parseOsc1337(payload);
        EXPECT_EQ(got.kind, K::cursorShape) << payload;
        EXPECT_EQ(got.cursor, style) << payload;
    }
}

// decideLink resolves relative links against cwd and tests them against the files made here, so
// each case depends on this directory's contents.
TEST(EscapeExtras, ALinkOpensAtOnceOnlyWhenItIsAWebOrMailAddressOrAPlainFile) {
    platform::fake::TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    std::ofstream(dir / "src/main.c") << "int main;\n";
    std::ofstream(dir / "run.sh") << "#!/bin/sh\n";
    ::chmod((dir / "run.sh").c_str(), 0755);
    std::ofstream(dir / "app.desktop") << "[Desktop Entry]\n";
    // Not marked executable, yet the desktop's default handler runs them.
    std::ofstream(dir / "tool.jar") << "PK";
    std::ofstream(dir / "Setup.EXE") << "MZ";
    std::ofstream(dir / "notes.txt") << "notes\n";
    // A link's relative path is taken from this folder; the last check passes nullopt instead.
    std::optional<std::string> cwd = dir.path();
    struct Case {
        std::string link;
        A action;
        std::string target;
    };
    const Case cases[] = {
        {"https://example.org/a?b=1", A::openUrl, "https://example.org/a?b=1"},
        {"HTTP://example.org", A::openUrl, "HTTP://example.org"},
        {"mailto:me@example.org", A::openUrl, "mailto:me@example.org"},
        {"http:nohost", A::beep, ""},
        {"src/main.c:12:5", A::openFile, dir / "src/main.c"},
        {"src/main.c:12:", A::openFile, dir / "src/main.c"},
        {"src", A::openFile, dir / "src"},
        {"src/missing.c", A::beep, ""},
        {"file://" + dir.path() + "/src/main.c", A::openFile, dir / "src/main.c"},
        {"file://" + dir.path() + "/missing", A::beep, ""},
        {"file://otherhost/etc/passwd", A::ask, "file://otherhost/etc/passwd"},
        {"file://localhost" + dir.path() + "/notes.txt", A::openFile, dir / "notes.txt"},
        // A NUL would cut the path short for the system: it names nothing, whatever follows.
        {"file://" + dir.path() + "/notes.txt%00.sh", A::beep, ""},
        {"file://" + dir.path() + "/notes.txt%0a", A::beep, ""},
        {"file://" + dir.path() + "/bad%zz", A::beep, ""},
        {"tool.jar", A::ask, dir / "tool.jar"},
        {"Setup.EXE", A::ask, dir / "Setup.EXE"},
        {"file://" + dir.path() + "/tool.jar", A::ask, dir / "tool.jar"},
        {"run.sh", A::ask, dir / "run.sh"},
        {"app.desktop", A::ask, dir / "app.desktop"},
        {"file://" + dir.path() + "/run.sh", A::ask, dir / "run.sh"},
        {"ssh://host", A::ask, "ssh://host"},
        {"javascript:alert(1)", A::ask, "javascript:alert(1)"},
        {"just words", A::beep, ""},
    };
    // Both action and target are compared; a beep always carries an empty target.
    for (const auto& c : cases) {
        auto got = TerminalExtras::decideLink(c.link, cwd);
        EXPECT_EQ(got.action, c.action) << c.link;
        EXPECT_EQ(got.target, c.target) << c.link;
    }
    // Without a folder a relative path stays relative and names nothing here.
    EXPECT_EQ(TerminalExtras::decideLink("src/main.c", std::nullopt).action, A::beep);
}

// shownTarget swaps the bidirectional override, the zero-width space, DEL and the C1 control
// U+0085 for "<U+XXXX>" with four upper-case hex digits, while printable non-ASCII letters such as
// Cyrillic pass through unchanged.
TEST(EscapeExtras, TheQuestionShowsTheTargetWithoutCharactersThatDisguiseIt) {
    struct Case {
        const char* target;
        const char* shown;
    } cases[] = {
        // An override that would show "photo\u202Egpj.sh" as "photohs.jpg".
        {"/home/me/photo\u202Egpj.sh", "/home/me/photo<U+202E>gpj.sh"},
        {"ssh://ho\u200Bst", "ssh://ho<U+200B>st"},
        {"x-scheme:\x7f\u0085", "x-scheme:<U+007F><U+0085>"},
        {"/home/me/отчёт.pdf", "/home/me/отчёт.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalExtras::shownTarget(c.target), c.shown) << c.target;
    }
    // The question embeds the escaped form, and the second check makes sure no raw override byte
    // sequence survives anywhere in it.
    std::string question = TerminalExtras::askToOpenText("/tmp/a\u202Eb");
    EXPECT_NE(question.find("/tmp/a<U+202E>b"), std::string::npos) << question;
    EXPECT_EQ(question.find("\u202E"), std::string::npos) << question;
}

TEST(EscapeExtras, AClickNamesTheWordUnderItWithoutTheSurroundingPunctuation) {
    term::Terminal engine(60, 3, 10);
    // Columns, with a wide character taking two cells: "(" is 4, the URL 5..25, ")." 26..27,
    // "~/notes.txt" 33..43, 中 46..47, 文 48..49, "ok" 51..52.
    engine.feed("see (https://example.org/x). and ~/notes.txt, 中文 ok");
    const term::Line& line = *engine.line(engine.screenTop());
    // Column 8 falls inside the URL; the wrapping "(" and ")." are trimmed from the word.
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 8), "https://example.org/x");
    // Clicking the opening parenthesis itself still names the word it touches.
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 4), "https://example.org/x");
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 35), "~/notes.txt");
    // Column 3 is the space before "(", which belongs to no word.
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 3), "");
    // Column 59 is a blank cell past the end of the text.
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 59), "");
    // The second half of a wide character belongs to its word.
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 47), "中文");
    // Column 46 is the first half of 中, giving the same word as its second half.
    EXPECT_EQ(TerminalExtras::linkCandidate(line, 46), "中文");
}

// clipboardText returns an optional: valid UTF-8, the empty string included, comes back unchanged.
// A lone 0xff, a truncated two-byte sequence, an encoded surrogate, an overlong '/' and a code
// point above U+10FFFF all yield nothing.
TEST(EscapeExtras, OnlyValidUtf8ReachesTheClipboard) {
    EXPECT_EQ(TerminalExtras::clipboardText("привет"), "привет");
    EXPECT_EQ(TerminalExtras::clipboardText(""), "");
    const char* invalid[] = {"\xff", "ab\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"};
    for (const char* bytes : invalid) {
        EXPECT_FALSE(TerminalExtras::clipboardText(bytes)) << bytes;
    }
}
