#pragma once
// Command lines that are typed into a shell again: built from a program's own argument list with
// single quotes, and recognised in exactly that form, so that no other text is ever typed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::ShellWords {

// The arguments as one line for a POSIX shell: a word of plain characters stays as it is, any other
// is put in single quotes ("'" written as '\''). Nothing when the list is empty, an argument holds a
// control character (a terminal would act on it while it is typed) or the line grows too long.
std::optional<std::string> quote(const std::vector<std::string>& arguments);

// The words of a line in the form `quote` writes; nothing when the line is in any other form.
std::optional<std::vector<std::string>> unquote(std::string_view line);

// The line is exactly what `quote` writes for some argument list.
bool isQuoted(std::string_view line);

// The longest line `quote` writes.
inline constexpr size_t kMaxLine = 16 * 1024;

} // namespace welmo::ShellWords
