#pragma once
// Standard base64 ("+", "/", "=" padding, no line breaks) and its URL-safe form without padding,
// used for keys, ids, tokens and clipboard data. Decoding is strict: any character outside
// the alphabet, a length that is not a multiple of four, misplaced padding or stray low bits refuse
// the whole text.

#include "core/common/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo {

std::string base64Encoded(ByteView bytes);
std::optional<Bytes> base64Decoded(std::string_view text);

// Standard base64 with "+" → "-", "/" → "_" and every "=" dropped.
std::string base64URLEncoded(ByteView bytes);
// "-" → "+", "_" → "/", padded with "=" to a multiple of four, then standard decoding.
std::optional<Bytes> base64URLDecoded(std::string_view text);

} // namespace welmo
