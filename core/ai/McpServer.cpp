/*
 * Turns a line into steps. take parses it and splits batches, and takeMessage checks each
 * message's JSON-RPC shape. The result is an immediate reply, a tool-call closure, a request id to
 * cancel, or nothing. result answers initialize, ping and tools/list, throwing ProtocolError for
 * anything else. callTool wraps a tool's outcome as a result and turns its exceptions into error
 * results, all except Cancelled. reply runs every step synchronously, while the detail helpers
 * build the reply objects that the serving loop also writes.
 */
#include "core/ai/McpServer.hpp"

#include "core/ai/McpReplies.hpp"
#include "core/common/Numbers.hpp"

#include <cmath>

namespace welmo::Mcp {

namespace detail {

// Only the envelope: callers add either "result" or "error" afterwards.
json::Value response(const json::Value& id) {
    json::Value r = json::Value::object();
    r["jsonrpc"] = "2.0";
    r["id"] = id;
    return r;
}

json::Value errorResponse(const json::Value& id, int code, const std::string& message) {
    json::Value r = response(id);
    r["error"] = {{"code", code}, {"message", message}};
    return r;
}

// The reply holds exactly one text content item, together with the isError flag.
json::Value toolResult(const std::string& text, bool isError) {
    json::Value content = json::Value::object();
    content["type"] = "text";
    content["text"] = text;
    json::Value r = json::Value::object();
    r["content"] = json::Value::array({content});
    r["isError"] = isError;
    return r;
}

} // namespace detail

namespace {

using detail::errorResponse;
using detail::kParseError;
using detail::response;
using detail::toolResult;

// JSON-RPC error codes.
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Thrown by result and caught in takeMessage, where it becomes a JSON-RPC error with its code.
struct ProtocolError {
    int code;
    std::string message;
};

// A step answered at once.
Server::Step answer(json::Value reply) {
    // A step with only a reply set and no call, so both reply and the serving loop send it as is.
    Server::Step step;
    step.reply = std::move(reply);
    return step;
}

// A request id is a text or a whole number; null is refused by the protocol.
bool validId(const json::Value& id) {
    if (id.is_string() || id.is_number_integer()) {
        return true;
    }
    // A finite float such as 1.5 is accepted as an id, while NaN or infinity is refused.
    return id.is_number_float() && std::isfinite(id.get<double>());
}

} // namespace

std::string line(const json::Value& message) {
    try {
        // If writing throws, a fixed internal error with a null id is written instead, so the
        // caller still gets a line.
        return json::write(message, {.escapeSlash = false, .pretty = false, .nonFiniteAsNull = true});
    } catch (const std::exception&) {
        return json::write(errorResponse(nullptr, -32603, "the reply could not be written"));
    }
}

Server::Server(Info info, std::vector<Tool> tools) : info_(std::move(info)), tools_(std::move(tools)) {}

std::optional<std::string> Server::reply(std::string_view text) {
    Line in = take(text);
    // Nothing ever cancels this local Cancellation, and reply ignores cancel steps.
    const Cancellation never;
    json::Value replies = json::Value::array();
    for (auto& step : in.steps) {
        if (step.call) {
            replies.push_back(step.call(never));
        } else if (step.reply) {
            replies.push_back(std::move(*step.reply));
        }
    }
    // A batch made only of notifications or client responses yields no line.
    if (replies.empty()) {
        return std::nullopt;
    }
    // A batch is answered as a list and a single message as its one reply.
    return line(in.batch ? replies : replies[0]);
}

Server::Line Server::take(std::string_view text) {
    Line in;
    // A line of only whitespace yields no steps, so reply returns nothing.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return in;
    }
    auto parsed = json::parseChecked(text);
    if (!parsed.value) {
        // A line that fails to parse gets a single error with a null id; tooDeep picks which
        // message it carries.
        in.steps.push_back(
            answer(errorResponse(nullptr, kParseError,
                                 parsed.tooDeep ? "Parse error: the line nests deeper than " +
                                                      formatInteger(int64_t(json::kMostDepth)) + " levels"
                                                : std::string("Parse error: the line is not JSON"))));
        return in;
    }
    json::Value& message = *parsed.value;
    if (!message.is_array()) {
        in.steps.push_back(takeMessage(std::move(message)));
        return in;
    }
    // A batch: its replies go out together, in order.
    if (message.empty()) {
        // The batch flag stays false, so this one error goes out as an object, not a list.
        in.steps.push_back(answer(errorResponse(nullptr, kInvalidRequest, "Invalid Request: empty batch")));
        return in;
    }
    in.batch = true;
    for (auto& m : message) {
        in.steps.push_back(takeMessage(std::move(m)));
    }
    return in;
}

Server::Step Server::takeMessage(json::Value message) {
    if (!message.is_object()) {
        return answer(errorResponse(nullptr, kInvalidRequest, "Invalid Request: a message is a JSON object"));
    }
    auto idAt = message.find("id");
    auto methodAt = message.find("method");
    const bool hasId = idAt != message.end();
    // A missing or invalid id is answered with a null id.
    json::Value id = hasId && validId(*idAt) ? *idAt : json::Value(nullptr);
    if (methodAt == message.end()) {
        // A response to a request of ours; we send none, so it needs no answer.
        if (hasId && (message.contains("result") || message.contains("error"))) {
            return {};
        }
        return answer(errorResponse(id, kInvalidRequest, "Invalid Request: no method"));
    }
    auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0" || !methodAt->is_string() ||
        (hasId && !validId(*idAt))) {
        if (!hasId) {
            return {}; // a notification is never answered, not even a faulty one
        }
        return answer(
            errorResponse(id, kInvalidRequest,
                          "Invalid Request: needs \"jsonrpc\": \"2.0\", a text method and a text or "
                          "number id"));
    }
    const std::string method = methodAt->get<std::string>();
    // The parameters are moved out, never copied: the line's tree is ours.
    json::Value params = json::Value::object();
    // Null params count as absent, while an array marks the params as not an object.
    bool paramsObject = true;
    if (auto p = message.find("params"); p != message.end() && !p->is_null()) {
        paramsObject = p->is_object();
        params = std::move(*p);
    }
    if (!hasId) {
        // Other notifications (initialized, progress, …) need nothing from this server.
        Step step;
        // A malformed cancel notification leaves the step empty, so it does nothing.
        if (method == "notifications/cancelled" && paramsObject) {
            if (auto asked = params.find("requestId"); asked != params.end() && validId(*asked)) {
                step.cancels = std::move(*asked);
            }
        }
        return step;
    }
    if (!paramsObject) {
        return answer(errorResponse(id, kInvalidParams, "Invalid params: params must be an object"));
    }
    if (method == "tools/call") {
        auto name = params.find("name");
        if (name == params.end() || !name->is_string()) {
            return answer(errorResponse(id, kInvalidParams, "Invalid params: tools/call needs a tool name"));
        }
        const Tool* tool = nullptr;
        for (const auto& t : tools_) {
            // The loop never breaks, so with duplicate names the last tool listed wins.
            tool = t.name == name->get_ref<const std::string&>() ? &t : tool;
        }
        if (!tool) {
            return answer(errorResponse(id, kInvalidParams, "Unknown tool: " + name->get<std::string>()));
        }
        json::Value arguments = json::Value::object();
        if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
            if (!a->is_object()) {
                return answer(
                    errorResponse(id, kInvalidParams, "Invalid params: arguments must be an object"));
            }
            arguments = std::move(*a);
        }
        Step step;
        // The call owns what it needs: it may outlive this server when the process ends.
        step.call = [call = tool->call, id, arguments = std::move(arguments)](const Cancellation& cancel) {
            json::Value r = response(id);
            r["result"] = callTool(call, arguments, cancel);
            return r;
        };
        // The id lets a later cancel find this call, and quick picks the slot lane.
        step.id = id;
        step.quick = tool->quick;
        return step;
    }
    try {
        json::Value r = response(id);
        r["result"] = result(params, method);
        return answer(std::move(r));
    } catch (const ProtocolError& e) {
        return answer(errorResponse(id, e.code, e.message));
    }
}

json::Value Server::result(const json::Value& params, const std::string& method) {
    if (method == "initialize") {
        // A client asking for a listed version gets that version, and any other request gets the
        // first, newest entry.
        std::string version = kProtocolVersions[0];
        if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
            for (const char* known : kProtocolVersions) {
                version = *asked == known ? known : version;
            }
        }
        json::Value r = json::Value::object();
        r["protocolVersion"] = version;
        // The tool list is fixed at construction, so it never announces changes.
        r["capabilities"] = {{"tools", {{"listChanged", false}}}};
        r["serverInfo"] = {{"name", info_.name}, {"version", info_.version}};
        if (!info_.instructions.empty()) {
            r["instructions"] = info_.instructions;
        }
        return r;
    }
    if (method == "ping") {
        return json::Value::object();
    }
    if (method == "tools/list") {
        return listTools();
    }
    // Any other method is reported as not found, with the method named in the message.
    throw ProtocolError{kMethodNotFound, "Method not found: " + method};
}

json::Value Server::listTools() const {
    json::Value list = json::Value::array();
    for (const auto& t : tools_) {
        json::Value tool = json::Value::object();
        tool["name"] = t.name;
        tool["description"] = t.description;
        // The tool's own schema object is copied in unchanged.
        tool["inputSchema"] = t.inputSchema;
        list.push_back(std::move(tool));
    }
    json::Value r = json::Value::object();
    r["tools"] = std::move(list);
    return r;
}

json::Value Server::callTool(const ToolCall& call, const json::Value& arguments, const Cancellation& cancel) {
    try {
        auto r = call(arguments, cancel);
        return toolResult(r.text, r.isError);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // The exception's text becomes the error result, so a BadArgument message reaches the
        // client as is.
        return toolResult(e.what(), true);
    } catch (...) {
        // Non-standard exceptions still give an error result rather than escaping.
        return toolResult("the tool failed", true);
    }
}

} // namespace welmo::Mcp
