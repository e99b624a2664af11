#include "core/ai/McpServer.hpp"

#include "core/common/Numbers.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace welmo::Mcp {

namespace {

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

struct ProtocolError {
    int code;
    std::string message;
};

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

// A step answered at once.
Server::Step answer(json::Value reply) {
    Server::Step step;
    step.reply = std::move(reply);
    return step;
}

json::Value toolResult(const std::string& text, bool isError) {
    json::Value content = json::Value::object();
    content["type"] = "text";
    content["text"] = text;
    json::Value r = json::Value::object();
    r["content"] = json::Value::array({content});
    r["isError"] = isError;
    return r;
}

// A request id is a text or a whole number; null is refused by the protocol.
bool validId(const json::Value& id) {
    if (id.is_string() || id.is_number_integer()) {
        return true;
    }
    return id.is_number_float() && std::isfinite(id.get<double>());
}

std::string kindOf(const json::Value& v) {
    if (v.is_string()) {
        return "a text";
    }
    if (v.is_boolean()) {
        return "a Boolean";
    }
    if (v.is_number()) {
        return "a number";
    }
    if (v.is_array()) {
        return "a list";
    }
    if (v.is_object()) {
        return "an object";
    }
    return "null";
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

std::string line(const json::Value& message) {
    try {
        return json::write(message, {.escapeSlash = false, .pretty = false, .nonFiniteAsNull = true});
    } catch (const std::exception&) {
        return json::write(errorResponse(nullptr, -32603, "the reply could not be written"));
    }
}

Server::Server(Info info, std::vector<Tool> tools) : info_(std::move(info)), tools_(std::move(tools)) {}

std::optional<std::string> Server::reply(std::string_view text) {
    Step step = take(text);
    if (step.call) {
        return line(step.call());
    }
    if (step.reply) {
        return line(*step.reply);
    }
    return std::nullopt;
}

Server::Step Server::take(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return {};
    }
    auto parsed = json::parse(text);
    if (!parsed) {
        return answer(errorResponse(nullptr, kParseError, "Parse error: the line is not JSON"));
    }
    if (!parsed->is_array()) {
        return takeMessage(*parsed);
    }
    // A batch: its replies together, made here, in order.
    if (parsed->empty()) {
        return answer(errorResponse(nullptr, kInvalidRequest, "Invalid Request: empty batch"));
    }
    json::Value replies = json::Value::array();
    for (const auto& message : *parsed) {
        Step step = takeMessage(message);
        if (step.call) {
            replies.push_back(step.call());
        } else if (step.reply) {
            replies.push_back(std::move(*step.reply));
        }
    }
    if (replies.empty()) {
        return {};
    }
    return answer(std::move(replies));
}

Server::Step Server::takeMessage(const json::Value& message) {
    if (!message.is_object()) {
        return answer(errorResponse(nullptr, kInvalidRequest, "Invalid Request: a message is a JSON object"));
    }
    auto idAt = message.find("id");
    auto methodAt = message.find("method");
    const bool hasId = idAt != message.end();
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
    if (!hasId) {
        return {}; // notifications (initialized, cancelled, …) need nothing from this server
    }
    const std::string method = methodAt->get<std::string>();
    json::Value params = json::Value::object();
    if (auto p = message.find("params"); p != message.end() && !p->is_null()) {
        if (!p->is_object()) {
            return answer(errorResponse(id, kInvalidParams, "Invalid params: params must be an object"));
        }
        params = *p;
    }
    if (method == "tools/call") {
        auto name = params.find("name");
        if (name == params.end() || !name->is_string()) {
            return answer(errorResponse(id, kInvalidParams, "Invalid params: tools/call needs a tool name"));
        }
        const Tool* tool = nullptr;
        for (const auto& t : tools_) {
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
            arguments = *a;
        }
        Step step;
        step.call = [tool = *tool, id, arguments] {
            json::Value r = response(id);
            r["result"] = callTool(tool, arguments);
            return r;
        };
        step.id = id;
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
        std::string version = kProtocolVersions[0];
        if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
            for (const char* known : kProtocolVersions) {
                version = *asked == known ? known : version;
            }
        }
        json::Value r = json::Value::object();
        r["protocolVersion"] = version;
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
    throw ProtocolError{kMethodNotFound, "Method not found: " + method};
}

json::Value Server::listTools() const {
    json::Value list = json::Value::array();
    for (const auto& t : tools_) {
        json::Value tool = json::Value::object();
        tool["name"] = t.name;
        tool["description"] = t.description;
        tool["inputSchema"] = t.inputSchema;
        list.push_back(std::move(tool));
    }
    json::Value r = json::Value::object();
    r["tools"] = std::move(list);
    return r;
}

json::Value Server::callTool(const Tool& tool, const json::Value& arguments) {
    try {
        auto r = tool.call(arguments);
        return toolResult(r.text, r.isError);
    } catch (const std::exception& e) {
        return toolResult(e.what(), true);
    } catch (...) {
        return toolResult("the tool failed", true);
    }
}

void Server::serve(int in, int out, double drain) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        bool broken = false;
    };
    auto shared = std::make_shared<Shared>();
    auto send = [shared, out](const std::string& text) {
        std::lock_guard lock(shared->mutex);
        if (!shared->broken && !writeAll(out, text + "\n")) {
            shared->broken = true;
        }
    };
    auto handle = [&](std::string_view text) {
        Step step = take(text);
        if (!step.call) {
            if (step.reply) {
                send(line(*step.reply));
            }
            return;
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->running >= kMostCalls) {
                step.call = nullptr;
            } else {
                ++shared->running;
            }
        }
        if (!step.call) {
            json::Value r = response(step.id);
            r["result"] = toolResult("busy: " + formatInteger(kMostCalls) +
                                         " tool calls are running; call again when one has answered",
                                     true);
            send(line(r));
            return;
        }
        // The call owns copies of what it needs: it may outlive this server when the process ends.
        std::thread([shared, send, call = std::move(step.call)] {
            std::string reply = line(call());
            send(reply);
            std::lock_guard done(shared->mutex);
            --shared->running;
            shared->idle.notify_all();
        }).detach();
    };

    std::string pending;
    bool discarding = false; // inside a line longer than the limit
    char buffer[65536];
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->broken) {
                break;
            }
        }
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::string_view chunk(buffer, size_t(n));
        while (!chunk.empty()) {
            size_t end = chunk.find('\n');
            std::string_view part = chunk.substr(0, end);
            if (!discarding) {
                pending.append(part);
                if (pending.size() > kLineLimit) {
                    send(line(errorResponse(nullptr, kParseError,
                                            "Parse error: a line longer than " +
                                                formatInteger(int64_t(kLineLimit >> 20)) + " MiB")));
                    pending.clear();
                    discarding = true;
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            if (!discarding) {
                handle(pending);
            }
            pending.clear();
            discarding = false;
            chunk.remove_prefix(end + 1);
        }
    }
    if (!discarding && !pending.empty()) {
        handle(pending); // a last line without its line feed
    }
    std::unique_lock lock(shared->mutex);
    shared->idle.wait_for(lock, std::chrono::duration<double>(drain),
                          [&] { return shared->running == 0 || shared->broken; });
}

Arguments::Arguments(const json::Value& arguments, std::initializer_list<std::string_view> known)
    : args_(arguments.is_object() ? arguments : json::Value::object()) {
    for (auto it = args_.begin(); it != args_.end(); ++it) {
        bool listed = false;
        std::string names;
        for (auto k : known) {
            listed = listed || k == it.key();
            names += (names.empty() ? "" : ", ") + std::string(k);
        }
        if (!listed) {
            throw BadArgument("unknown argument \"" + it.key() + "\"" +
                              (names.empty() ? std::string("; this tool takes none") : "; known: " + names));
        }
    }
}

const json::Value* Arguments::find(std::string_view name) const {
    auto it = args_.find(std::string(name));
    return it == args_.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> Arguments::text(std::string_view name) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throw BadArgument(std::string(name) + " must be a text, not " + kindOf(*v));
    }
    return v->get<std::string>();
}

std::string Arguments::requiredText(std::string_view name) const {
    auto t = text(name);
    if (!t) {
        throw BadArgument(std::string(name) + " is required");
    }
    return *t;
}

std::optional<bool> Arguments::flag(std::string_view name) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        throw BadArgument(std::string(name) + " must be true or false, not " + kindOf(*v));
    }
    return v->get<bool>();
}

std::optional<int64_t> Arguments::integer(std::string_view name, int64_t min, int64_t max) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    auto range = " from " + formatInteger(min) + " to " + formatInteger(max);
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        if (u > uint64_t(max)) {
            throw BadArgument(std::string(name) + " must be" + range);
        }
        return int64_t(u);
    }
    if (v->is_number_integer()) {
        int64_t i = v->get<int64_t>();
        if (i < min || i > max) {
            throw BadArgument(std::string(name) + " must be" + range);
        }
        return i;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d != std::floor(d) || !std::isfinite(d)) {
            throw BadArgument(std::string(name) + " must be a whole number");
        }
        if (d < double(min) || d > double(max)) {
            throw BadArgument(std::string(name) + " must be" + range);
        }
        return int64_t(d);
    }
    throw BadArgument(std::string(name) + " must be a whole number, not " + kindOf(*v));
}

std::optional<double> Arguments::number(std::string_view name, double min, double max) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        throw BadArgument(std::string(name) + " must be a number, not " + kindOf(*v));
    }
    double d = v->get<double>();
    if (!(d >= min && d <= max)) {
        throw BadArgument(std::string(name) + " must be from " + formatShortest(min) + " to " +
                          formatShortest(max));
    }
    return d;
}

std::vector<std::string> Arguments::requiredTexts(std::string_view name, bool wholeNumbers) const {
    const json::Value* v = find(name);
    if (!v) {
        throw BadArgument(std::string(name) + " is required");
    }
    if (!v->is_array() || v->empty()) {
        throw BadArgument(std::string(name) + " must be a list of at least one text");
    }
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (e.is_string()) {
            out.push_back(e.get<std::string>());
        } else if (wholeNumbers && (e.is_number_integer() || e.is_number_unsigned())) {
            out.push_back(e.dump());
        } else {
            throw BadArgument(std::string("each of ") + std::string(name) + " must be a text" +
                              (wholeNumbers ? " or a whole number" : "") + ", not " + kindOf(e));
        }
    }
    return out;
}

} // namespace welmo::Mcp
