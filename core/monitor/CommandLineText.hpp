#pragma once
// The command-line text of a process: arguments as the kernel gives them, turned into one line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// Invalid UTF-8 sequences become U+FFFD, one for each maximal invalid part.
std::string repairUTF8(std::string_view bytes);

// Where the first `limit` user-perceived characters of the text end, in bytes.
size_t charactersEnd(std::string_view text, size_t limit);
// The same where it can be told without the break rules of Unicode (the text fits, or its first
// `limit` characters are ASCII); else nothing. Links no Unicode tables.
std::optional<size_t> charactersEndWithoutBreaks(std::string_view text, size_t limit);

// The text cut to `limit` user-perceived characters with "…" appended, or whole when it fits.
std::string cutToCharacters(const std::string& text, size_t limit);

inline constexpr size_t kArgumentsShown = 400;
// Arguments joined by one space, at most 400 characters plus "…".
std::string joinArguments(const std::vector<std::string>& arguments);
// The same where charactersEndWithoutBreaks can cut it; else nothing.
std::optional<std::string> joinArgumentsWithoutBreaks(const std::vector<std::string>& arguments);

} // namespace welmo
