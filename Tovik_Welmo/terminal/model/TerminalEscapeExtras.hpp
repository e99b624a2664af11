#pragma once
// What programs in a pane reach through escape sequences, and what a click on a link does: the
// proprietary OSC 1337 payload read into one command, the decision on a clicked link, and the
// clipboard rules. The view carries them out.

#include "term/engine/Modes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo::TerminalExtras {

// The setting that lets programs read the clipboard (OSC 52 "?"); off unless the owner turns it on,
// since any program, a remote one over ssh included, could otherwise read what was copied.
inline constexpr const char* kClipboardReadKey = "terminalClipboardRead";

// The longest badge format a program may set.
inline constexpr size_t kMaxBadgeFormatBytes = 1024;

struct Osc1337 {
    enum class Kind {
        ignored,
        setMark,
        currentDir,  // `text`: the path as given
        badgeFormat, // `text`: the decoded format, empty when the value did not decode
        attention,   // `critical`: until the owner comes, else once
        stealFocus,
        clearScrollback,
        cursorShape, // `cursor`
    };
    Kind kind = Kind::ignored;
    std::string text;
    bool critical = false;
    term::CursorStyle cursor = term::CursorStyle::BlinkingBlock;
};

// The payload after "1337;": the key before the first "=" (compared exactly), the value after it.
Osc1337 parseOsc1337(std::string_view payload);

// A clicked link: web and mail addresses and existing files that are not programs open at once;
// anything else that names something (another scheme, a program, a desktop entry) is opened only
// after the owner says so; a text that names nothing beeps.
struct LinkDecision {
    enum class Action { openUrl, openFile, ask, beep };
    Action action = Action::beep;
    std::string target; // the address, or the file's path
    bool operator==(const LinkDecision&) const = default;
};
LinkDecision decideLink(const std::string& link, const std::optional<std::string>& cwd);

// The scheme of an address ("https" of "https://…"), lower case; none when the text has none.
std::optional<std::string> urlScheme(std::string_view text);

// Whether the path is a file that would run rather than be shown: an executable regular file or a
// desktop entry.
bool isProgram(const std::string& path);

// The target as the question shows it: characters that are invisible or turn the text around
// (controls, direction marks and overrides, zero-width ones) written as "<U+202E>", so that a name
// cannot pass for another.
std::string shownTarget(const std::string& target);

// The question asked before opening anything else.
std::string askToOpenTitle();
std::string askToOpenText(const std::string& target);
std::string openButton();

// The text of a program's clipboard write: the bytes when they are valid UTF-8.
std::optional<std::string> clipboardText(std::string_view bytes);

bool validUtf8(std::string_view bytes);

} // namespace welmo::TerminalExtras

namespace welmo::term {
class Line;
}

namespace welmo::TerminalExtras {

// What a click at a column of a line names: the whitespace-delimited word there, without the
// brackets and punctuation that usually surround a link in prose; empty on a blank.
std::string linkCandidate(const term::Line& line, int column);

} // namespace welmo::TerminalExtras
