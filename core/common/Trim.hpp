#pragma once
// Text without the ASCII white space and line breaks at either end.

#include <string_view>

namespace welmo {

inline std::string_view trimmedSpace(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace welmo
