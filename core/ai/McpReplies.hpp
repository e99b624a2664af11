#pragma once
// The JSON-RPC replies that the message dispatch and the serving loop both write.

#include "core/common/Json.hpp"

#include <string>

namespace welmo::Mcp::detail {

constexpr int kParseError = -32700;

// A reply to the request `id`, without its result or error yet.
json::Value response(const json::Value& id);
json::Value errorResponse(const json::Value& id, int code, const std::string& message);
// A tool's answer: its one text, and whether it is an error.
json::Value toolResult(const std::string& text, bool isError);

} // namespace welmo::Mcp::detail
