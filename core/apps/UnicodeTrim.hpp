#pragma once
// Trimming UTF-8 texts by a Unicode property of whole code points.

#include <string>
#include <string_view>

namespace welmo {

// The text without the code points `drop` accepts at either end; an invalid byte ends the trim.
std::string trimmedWhere(std::string_view text, bool (*drop)(char32_t));

} // namespace welmo
