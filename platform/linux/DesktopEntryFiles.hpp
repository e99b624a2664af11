#pragma once
// What the reading of desktop entries, icon theme indexes and the desktop's settings shares: the
// ini-like file format, the strings of entries, and the file checks of the walks.

#include "platform/Files.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::platform::desktop_files {

inline constexpr size_t kEntryLimit = 256 * 1024;
// Entries, themes and settings belong to the system or to packages as often as to the user.
inline const OpenRules kAnyOwner{.owner = std::nullopt, .followLink = true};

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string_view fileName(std::string_view path);
std::string trim(std::string_view s);
std::vector<std::string> split(std::string_view s, char separator);
// A desktop-entry string: \s \n \t \r \\ undone.
std::string unescaped(std::string_view s);

// The keys of one group of an ini-like file (desktop entries, icon theme indexes), as written.
using Group = std::map<std::string, std::string, std::less<>>;
std::map<std::string, Group, std::less<>> readGroups(std::string_view text);
bool isTrue(const Group& g, std::string_view key);
// The keys to try for a localised value, most specific first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang, then the plain key.
std::vector<std::string> localeKeys(const std::string& key, std::string language);
// A shell's "NAME=value" word.
bool isAssignment(std::string_view word);
// The one program a "sh -c" script starts, when that is all it does.
std::optional<std::string> scriptProgram(std::string_view script);

bool isFolder(const std::string& path);
// An icon is read by whoever shows it: a FIFO or a device would hang or feed it without end.
bool isPictureFile(const std::string& path);
bool isExecutableFile(const std::string& path);
std::optional<std::string> realFile(const std::string& path);
// A folder met in the walk of `root`: a real subfolder, or a link that leads to one. A link out of
// the tree (to "/", say) would make the walk a walk of the file system.
bool staysInside(const std::string& path, const std::string& root);

} // namespace welmo::platform::desktop_files
