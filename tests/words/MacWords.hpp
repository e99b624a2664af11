#pragma once
// The words a Linux user does not have: the Mac's own names and its key symbols.

#include <string>
#include <string_view>
#include <vector>

namespace welmo::test_words {

// Each Mac word or key symbol the text holds, in order. Words count only whole ("Максимум" names no
// Mac), phrases and symbols wherever they stand; ".app" counts standing alone, not ending a path.
std::vector<std::string> macWordsIn(std::string_view text);

} // namespace welmo::test_words
