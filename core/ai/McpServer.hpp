#pragma once
// A Model Context Protocol server over a byte stream: JSON-RPC 2.0, one message a line. It answers
// initialize (with version negotiation), ping, tools/list and tools/call, ignores notifications and
// the client's responses, and never ends on bad input: a faulty line gets a JSON-RPC error, a
// failing tool an error result.

#include "core/common/Json.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::Mcp {

// The revisions answered, newest first; a client asking for another gets the newest.
inline constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// The arguments of a call are wrong; the tool answers with the message as its error.
struct BadArgument : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct ToolResult {
    std::string text; // the one text content
    bool isError = false;
};

struct Tool {
    std::string name;
    std::string description;
    json::Value inputSchema;                                      // a JSON Schema object
    std::function<ToolResult(const json::Value& arguments)> call; // may throw; the server answers
};

struct Info {
    std::string name;
    std::string version;
    std::string instructions; // left out when empty
};

class Server {
  public:
    Server(Info info, std::vector<Tool> tools);

    // The reply line to one incoming line (without its line feed): nothing for a notification, a
    // client's response or a blank line. A tool call runs before this returns.
    std::optional<std::string> reply(std::string_view line);

    // Answers the lines read from `in` on `out` until `in` ends or `out` breaks. Tool calls run on
    // threads of their own, so pings and other calls are answered meanwhile; at the end, calls still
    // running get up to `drain` seconds to answer.
    void serve(int in, int out, double drain = 10);

    static constexpr size_t kLineLimit = size_t(4) << 20;
    static constexpr int kMostCalls = 8; // running at once; one more is answered "busy"

    // What one line asks for: its reply at once, or the tool call that makes it.
    struct Step {
        std::optional<json::Value> reply;
        std::function<json::Value()> call;
        json::Value id;
    };

  private:
    Step take(std::string_view line);
    Step takeMessage(const json::Value& message);
    json::Value result(const json::Value& params, const std::string& method);
    json::Value listTools() const;
    static json::Value callTool(const Tool& tool, const json::Value& arguments);

    Info info_;
    std::vector<Tool> tools_;
};

// The JSON-RPC line of a value, as the server writes it.
std::string line(const json::Value& message);

// Strict reading of a call's arguments: an unknown key, a missing required one or a value of the
// wrong type throws BadArgument with a message the AI tool can act on.
class Arguments {
  public:
    Arguments(const json::Value& arguments, std::initializer_list<std::string_view> known);

    std::optional<std::string> text(std::string_view name) const;
    std::string requiredText(std::string_view name) const;
    std::optional<bool> flag(std::string_view name) const;
    // A whole number (2 and 2.0 alike) within [min, max].
    std::optional<int64_t> integer(std::string_view name, int64_t min, int64_t max) const;
    std::optional<double> number(std::string_view name, double min, double max) const;
    // A list of texts; with wholeNumbers, whole numbers count as their decimal texts (pids).
    std::vector<std::string> requiredTexts(std::string_view name, bool wholeNumbers = false) const;

  private:
    const json::Value* find(std::string_view name) const;
    json::Value args_;
};

} // namespace welmo::Mcp
