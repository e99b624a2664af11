#pragma once
// The compact objects handed to AI tools: maps with snake_case keys whose numbers follow the
// summaries' rules (one-digit decimals, gigabytes of 2^30 bytes), and their JSON text.

#include "core/common/Json.hpp"

#include <cstdint>
#include <string>

namespace welmo::Compact {

// A compact map, array or scalar. Object keys are kept sorted byte-wise.
using Value = welmo::json::Value;

// The value as "%.1f" would write it, carried as an exact decimal: 12.34 → 12.3, 16.0 → 16.
// A figure that is not finite becomes null, so the writer never fails on it.
Value oneDecimal(double value);
// Bytes ÷ 2^30 as a one-digit decimal: every "_gb" value.
Value gb(int64_t bytes);
// Bytes ÷ 2^20 as a one-digit decimal: rates in "_mb_s" and "size_mb".
Value mb(double bytes);
// Bytes ÷ 2^20 rounded down: "memory_mb".
int64_t wholeMB(uint64_t bytes);

// Integer conversions that never fail: NaN gives 0, the infinities the ends of the range.
int64_t truncated(double value);
int64_t rounded(double value); // halves away from zero

// Sorted keys, "/" unescaped, compact unless pretty; "{}" when the value cannot be written. Every
// control character in a string (C0, DEL and C1) is written as a \u escape, so the text is safe
// on a terminal.
std::string jsonText(const Value& value, bool pretty = false);

// The text as it may go to a terminal: every control character (C0 with line feed and tab, DEL,
// C1) and every invalid UTF-8 sequence becomes U+FFFD, so nothing in it is taken as a command.
std::string terminalText(std::string_view text);

} // namespace welmo::Compact
