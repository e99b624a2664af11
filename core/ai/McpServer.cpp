#include "core/ai/McpServer.hpp"

#include "core/common/Numbers.hpp"

#include <algorithm>
#include <atomic>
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

struct Cancellation::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    uint64_t lastWatch = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> watches;
};

Cancellation::Cancellation() : state_(std::make_shared<State>()) {}

bool Cancellation::cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void Cancellation::sleep(double seconds) const {
    constexpr double kLongest = 86400; // keeps the wait's deadline far from overflowing
    std::unique_lock lock(state_->mutex);
    if (seconds > 0) {
        state_->changed.wait_for(lock, std::chrono::duration<double>(std::min(seconds, kLongest)),
                                 [&] { return state_->cancelled; });
    }
    if (state_->cancelled) {
        throw Cancelled();
    }
}

void Cancellation::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
        return;
    }
    state_->cancelled = true;
    for (auto& [id, stop] : state_->watches) {
        stop();
    }
    state_->changed.notify_all();
}

Cancellation::Watch Cancellation::watch(std::function<void()> stop) const {
    std::lock_guard lock(state_->mutex);
    const uint64_t id = ++state_->lastWatch;
    if (state_->cancelled) {
        stop();
    } else {
        state_->watches.emplace_back(id, std::move(stop));
    }
    return Watch(state_, id);
}

Cancellation::Watch::~Watch() {
    std::lock_guard lock(state_->mutex);
    auto& watches = state_->watches;
    watches.erase(
        std::remove_if(watches.begin(), watches.end(), [&](const auto& w) { return w.first == id_; }),
        watches.end());
}

std::string line(const json::Value& message) {
    try {
        return json::write(message, {.escapeSlash = false, .pretty = false, .nonFiniteAsNull = true});
    } catch (const std::exception&) {
        return json::write(errorResponse(nullptr, -32603, "the reply could not be written"));
    }
}

Server::Server(Info info, std::vector<Tool> tools) : info_(std::move(info)), tools_(std::move(tools)) {}

std::optional<std::string> Server::reply(std::string_view text) {
    Line in = take(text);
    const Cancellation never;
    json::Value replies = json::Value::array();
    for (auto& step : in.steps) {
        if (step.call) {
            replies.push_back(step.call(never));
        } else if (step.reply) {
            replies.push_back(std::move(*step.reply));
        }
    }
    if (replies.empty()) {
        return std::nullopt;
    }
    return line(in.batch ? replies : replies[0]);
}

Server::Line Server::take(std::string_view text) {
    Line in;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return in;
    }
    auto parsed = json::parseChecked(text);
    if (!parsed.value) {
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
    bool paramsObject = true;
    if (auto p = message.find("params"); p != message.end() && !p->is_null()) {
        paramsObject = p->is_object();
        params = std::move(*p);
    }
    if (!hasId) {
        // Other notifications (initialized, progress, …) need nothing from this server.
        Step step;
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

json::Value Server::callTool(const ToolCall& call, const json::Value& arguments, const Cancellation& cancel) {
    try {
        auto r = call(arguments, cancel);
        return toolResult(r.text, r.isError);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        return toolResult(e.what(), true);
    } catch (...) {
        return toolResult("the tool failed", true);
    }
}

void Server::serve(int in, int out, double drain) {
    // The replies of one batch, sent together when the last of its calls has answered.
    struct Batch {
        std::vector<std::optional<json::Value>> replies;
        size_t waiting = 1; // its calls still running, and the reader until it has taken every message
    };
    struct Call {
        json::Value id;
        Cancellation cancel;
        std::shared_ptr<Batch> batch;
        size_t index = 0; // within the batch
        int lane = 0;
        bool windingDown = false; // cancelled: its slot is given back, its thread still ends
    };
    struct Shared {
        std::mutex mutex; // guards what follows up to `writing`
        std::condition_variable idle;
        int running[2] = {0, 0};     // by lane: other tools, quick tools
        int windingDown[2] = {0, 0}; // cancelled calls whose tools have not returned yet
        std::vector<std::shared_ptr<Call>> calls;
        std::mutex writing; // one line at a time on `out`
        std::atomic<bool> broken{false};
    };
    auto shared = std::make_shared<Shared>();
    auto send = [shared, out](const json::Value& message) {
        std::string text = line(message) + "\n";
        std::lock_guard lock(shared->writing);
        if (!shared->broken && !writeAll(out, text)) {
            shared->broken = true;
        }
    };
    // Under the lock: one answer of a batch is in; the batch's list when it was the last.
    auto settle = [](Batch& batch) -> std::optional<json::Value> {
        if (--batch.waiting > 0) {
            return std::nullopt;
        }
        json::Value all = json::Value::array();
        for (auto& r : batch.replies) {
            if (r) {
                all.push_back(std::move(*r));
            }
        }
        return all.empty() ? std::nullopt : std::optional(std::move(all));
    };
    auto start = [shared, send, settle](std::shared_ptr<Call> call, ToolWork work) {
        std::thread([shared, send, settle, call = std::move(call), work = std::move(work)] {
            std::optional<json::Value> r;
            try {
                r = work(call->cancel);
            } catch (const Cancelled&) {
            } catch (const std::exception&) {
                r = errorResponse(call->id, -32603, "Internal error: the call could not be answered");
            }
            std::optional<json::Value> reply;
            {
                std::lock_guard lock(shared->mutex);
                auto& calls = shared->calls;
                calls.erase(std::find(calls.begin(), calls.end(), call));
                if (call->cancel.cancelled()) {
                    r.reset(); // the client no longer waits for it
                }
                if (call->batch) {
                    call->batch->replies[call->index] = std::move(r);
                    reply = settle(*call->batch);
                } else {
                    reply = std::move(r);
                }
            }
            if (reply) {
                send(*reply);
            }
            // The slot is given back once the reply is out, so the drain at the end waits for it.
            std::lock_guard lock(shared->mutex);
            --(call->windingDown ? shared->windingDown : shared->running)[call->lane];
            shared->idle.notify_all();
        }).detach();
    };
    auto handle = [&](std::string_view text) {
        Line in = take(text);
        std::shared_ptr<Batch> batch;
        if (in.batch) {
            batch = std::make_shared<Batch>();
            batch->replies.resize(in.steps.size());
        }
        for (size_t i = 0; i < in.steps.size(); ++i) {
            Step& step = in.steps[i];
            if (step.cancels) {
                std::lock_guard lock(shared->mutex);
                for (const auto& call : shared->calls) {
                    if (call->id == *step.cancels && !call->windingDown) {
                        call->cancel.cancel();
                        // The client has let it go: its slot is free for the next call now.
                        call->windingDown = true;
                        --shared->running[call->lane];
                        ++shared->windingDown[call->lane];
                    }
                }
                continue;
            }
            std::optional<json::Value> now = std::move(step.reply); // an answer that needs no thread
            if (step.call) {
                auto call = std::make_shared<Call>();
                call->id = step.id;
                call->batch = batch;
                call->index = i;
                call->lane = step.quick ? 1 : 0;
                bool started = false;
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->running[call->lane] < kMostCalls &&
                        shared->windingDown[call->lane] < kMostCalls) {
                        ++shared->running[call->lane];
                        shared->calls.push_back(call);
                        if (batch) {
                            ++batch->waiting;
                        }
                        started = true;
                    }
                }
                if (started) {
                    start(std::move(call), std::move(step.call));
                    continue;
                }
                json::Value r = response(step.id);
                r["result"] = toolResult("busy: " + formatInteger(kMostCalls) +
                                             " tool calls are running; call again when one has answered",
                                         true);
                now = std::move(r);
            }
            if (batch) {
                std::lock_guard lock(shared->mutex);
                batch->replies[i] = std::move(now);
            } else if (now) {
                send(*now);
            }
        }
        if (batch) {
            std::optional<json::Value> all;
            {
                std::lock_guard lock(shared->mutex);
                all = settle(*batch);
            }
            if (all) {
                send(*all);
            }
        }
    };

    std::string pending;
    bool discarding = false; // inside a line longer than the limit
    char buffer[65536];
    while (!shared->broken) {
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
                    send(errorResponse(nullptr, kParseError,
                                       "Parse error: a line longer than " +
                                           formatInteger(int64_t(kLineLimit >> 20)) + " MiB"));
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
    shared->idle.wait_for(lock, std::chrono::duration<double>(drain), [&] {
        const auto* r = shared->running;
        const auto* w = shared->windingDown;
        return (r[0] == 0 && r[1] == 0 && w[0] == 0 && w[1] == 0) || shared->broken;
    });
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
