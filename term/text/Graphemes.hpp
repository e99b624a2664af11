#pragma once
// Text as the owner sees it: user-perceived characters and canonical equivalence (an "é" typed as
// one code point or as "e" and a combining accent is the same text).

#include <cstddef>
#include <string>

namespace welmo::Graphemes {

// The first `count` user-perceived characters of a UTF-8 text.
std::string prefix(const std::string& text, size_t count);
size_t count(const std::string& text);
bool canonicallyEqual(const std::string& a, const std::string& b);

} // namespace welmo::Graphemes
