#pragma once
// How a pane looks and how its shell starts: font, scheme names for dark and light appearance,
// cursor, Option key, scrollback, start folder, command, badge and output triggers. Stored as JSON;
// every key but "lightScheme" is required, so a list with one incomplete profile fails as a whole.

#include "Tovik_Welmo/schemes/model/TerminalTrigger.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

namespace TerminalCursorShape {
inline constexpr const char* block = "block"; // also what any unknown text means
inline constexpr const char* bar = "bar";
inline constexpr const char* underline = "underline";
} // namespace TerminalCursorShape

namespace StartDirectory {
inline constexpr const char* home = "home"; // also what any unknown text means
inline constexpr const char* reuse = "reuse";
inline constexpr const char* path = "path";
} // namespace StartDirectory

struct TerminalProfile {
    std::string id; // 36-character upper-case UUID
    std::string name;
    std::string fontName; // empty: the system's monospaced font
    double fontSize = 13;
    std::string scheme;                     // in every appearance, or only in dark with a light scheme
    std::optional<std::string> lightScheme; // while the appearance is light
    std::string cursor = TerminalCursorShape::block;
    bool cursorBlink = true;
    bool optionAsMeta = false;
    int64_t scrollbackLines = 10000;
    std::string directory = StartDirectory::home;
    std::string directoryPath; // for "path"; a leading "~" is the home folder
    std::string command;       // empty: the login shell
    std::string badge;         // with \(title), \(cwd), \(host), \(user) and \(session)
    std::vector<TerminalTrigger> triggers;

    bool operator==(const TerminalProfile&) const = default;

    // The default profile, "Обычный" with "Welmo Dark". Its id is made once per process, so until
    // the store saves a profile list it differs on every run.
    static TerminalProfile standard();
};
WELMO_RECORD(TerminalProfile);

} // namespace welmo
