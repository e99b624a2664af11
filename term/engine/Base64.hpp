#pragma once
// Standard base64 for the clipboard sequence (OSC 52).

#include <optional>
#include <string>
#include <string_view>

namespace welmo::term {

std::string base64Encode(std::string_view bytes);
// Strict: none for any character outside the alphabet or a wrong length or padding.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace welmo::term
