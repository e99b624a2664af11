#pragma once
// A Model Context Protocol server over a byte stream: JSON-RPC 2.0, one message a line. It answers
// initialize (with version negotiation), ping, tools/list and tools/call, stops a call the client
// cancels, ignores other notifications and the client's responses, and never ends on bad input: a
// faulty line gets a JSON-RPC error, a failing tool an error result.

#include "core/common/Json.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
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

// Thrown by the waits of a cancelled call to end it; the server sends nothing for that call.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "the call was cancelled"; }
};

// Set when the client cancels a call. A tool that may run long waits through it, so that a
// cancelled call ends soon and gives its slot back. Copies share one state.
class Cancellation {
    struct State;

  public:
    Cancellation();

    bool cancelled() const;
    // Waits the seconds unless the call is cancelled first; a cancelled call throws Cancelled.
    void sleep(double seconds) const;
    void cancel();

    // While a watch is held, `stop` runs once when the call is cancelled (at once when it already
    // is); it must not wait. After the watch ends, it never runs.
    class Watch {
      public:
        Watch(Watch&&) = delete;
        ~Watch();

      private:
        friend class Cancellation;
        Watch(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        uint64_t id_;
    };
    [[nodiscard]] Watch watch(std::function<void()> stop) const;

  private:
    std::shared_ptr<State> state_;
};

// One tool's work: its arguments in, its result out. It may throw; the server answers. A call the
// client cancelled may end early with any result.
using ToolCall = std::function<ToolResult(const json::Value& arguments, const Cancellation& cancel)>;

struct Tool {
    std::string name;
    std::string description;
    json::Value inputSchema; // a JSON Schema object
    ToolCall call;
    // Answers within seconds (a status read): such tools have call slots of their own, so that calls
    // that wait long never make them busy.
    bool quick = false;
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
    // client's response or a blank line. Tool calls run before this returns.
    std::optional<std::string> reply(std::string_view line);

    // Answers the lines read from `in` on `out` until `in` ends or `out` breaks. Tool calls, those of
    // a batch too, run on threads of their own, so pings and other calls are answered meanwhile; a
    // call the client cancels is stopped and sends nothing. At the end, calls still running get up
    // to `drain` seconds to answer.
    void serve(int in, int out, double drain = 10);

    static constexpr size_t kLineLimit = size_t(4) << 20;
    // Calls running at once, counted apart for quick tools and for the others; one more is
    // answered "busy".
    static constexpr int kMostCalls = 8;

    // What one message asks for: its reply at once, a tool call that makes it, or the cancelling
    // of an earlier request.
    using ToolWork = std::function<json::Value(const Cancellation&)>; // a call's whole reply
    struct Step {
        std::optional<json::Value> reply;
        ToolWork call;
        json::Value id;
        bool quick = false;
        std::optional<json::Value> cancels; // the id of the request to cancel
    };
    // What one line asks for: one message, or a batch whose replies go out together in one list.
    struct Line {
        std::vector<Step> steps;
        bool batch = false;
    };

  private:
    Line take(std::string_view line);
    Step takeMessage(json::Value message);
    json::Value result(const json::Value& params, const std::string& method);
    json::Value listTools() const;
    static json::Value callTool(const ToolCall& call, const json::Value& arguments,
                                const Cancellation& cancel);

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
