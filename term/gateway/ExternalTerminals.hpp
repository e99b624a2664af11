#pragma once
// The tabs of two other terminal applications, Terminal and iTerm2, for a paired phone: listed,
// read and typed into through AppleScript texts of our own run by the scripting tool. No script is
// started for an application that does not run; where none of them runs (on Linux no application
// carries their identifiers) the listing is empty and every read or typing call fails.

#include "RemoteCore/RemoteOp.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::ExternalTerminals {

inline constexpr std::string_view terminalBundleID = "com.apple.Terminal";
inline constexpr std::string_view iTermBundleID = "com.googlecode.iterm2";
inline constexpr std::array<std::string_view, 2> supported = {iTermBundleID, terminalBundleID};

// The scripts of one application (iTerm2's for its identifier, Terminal's for any other).
std::string_view listingScript(std::string_view bundleID);
std::string_view readingScript(std::string_view bundleID);
std::string_view typingScript(std::string_view bundleID);

// Whether one of this user's running programs is an application bundle with this identifier.
bool isApplicationRunning(std::string_view bundleID);

// What the operations run scripts with; tests give a stand-in tool and their own running list.
struct Scripting {
    std::string osascript = "/usr/bin/osascript";
    std::function<bool(std::string_view bundleID)> isRunning = isApplicationRunning;
    std::chrono::milliseconds limit{std::chrono::seconds(15)};
};

// iTerm2's sessions, then Terminal's tabs; an application that does not run or whose script fails
// adds nothing.
std::vector<ExternalSession> list(const Scripting& scripting = {});
// The text of the tab with this id, or nothing on any failure (a tab closed since, say).
std::optional<std::string> contents(const std::string& id, const Scripting& scripting = {});
// Types `text` into the tab as a line: true when the script ran through.
bool send(const std::string& id, const std::string& text, const Scripting& scripting = {});
// What the script printed, newlines trimmed from both ends; nothing when the tool could not start,
// ran past the limit or ended with a failure status.
std::optional<std::string> runScript(const std::string& script, const std::vector<std::string>& arguments,
                                     const Scripting& scripting = {});

// (bundle identifier, tab key) of a supported application, or nothing.
std::optional<std::pair<std::string, std::string>> splitID(std::string_view id);
// The entries of a listing script's output, lines that do not parse left out.
std::vector<ExternalSession> parseListing(std::string_view output, std::string_view bundleID);
// One line "key<TAB>title<TAB>tty<TAB>busy", or nothing.
std::optional<ExternalSession> parseLine(std::string_view line, std::string_view bundleID);

} // namespace welmo::ExternalTerminals
