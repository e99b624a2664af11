#pragma once
// The command-line text of a process: arguments as the kernel gives them, turned into one line.

#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// Invalid UTF-8 sequences become U+FFFD, one for each maximal invalid part.
std::string repairUTF8(std::string_view bytes);

// Where the first `limit` user-perceived characters of the text end, in bytes.
size_t charactersEnd(std::string_view text, size_t limit);

// The text cut to `limit` user-perceived characters with "…" appended, or whole when it fits.
std::string cutToCharacters(const std::string& text, size_t limit);

// Arguments joined by one space, at most 400 characters plus "…".
std::string joinArguments(const std::vector<std::string>& arguments);

} // namespace welmo
