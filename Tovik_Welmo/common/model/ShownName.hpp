#pragma once
// Names that other programs and other machines choose (process names, a watched Mac's name and its
// programs, a paired device's name) stand on one line of a row. Such a name can carry line breaks,
// terminal controls, marks that reverse the text around them or bytes that are no UTF-8, and it can
// be as long as the sender likes: the row must still read as the row it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace welmo {

// More than any row can show; a longer name ends in "…".
inline constexpr size_t kShownNameCharacters = 200;

// The name as a row shows it: control characters (C0, DEL, C1, the line and paragraph separators)
// and the embedding, override and isolate marks of bidirectional text become U+FFFD, as does every
// invalid UTF-8 sequence; at most `kShownNameCharacters` characters.
std::string shownName(std::string_view name);

} // namespace welmo
