#include "RemoteCore/TermMessage.hpp"

namespace welmo {

void to_json(json::Value& j, const TermSessionInfo& s) {
    using json::put;
    j = json::Value::object();
    put(j, "id", s.id);
    put(j, "title", s.title);
    put(j, "cwd", s.cwd);
    put(j, "pid", s.pid);
    put(j, "created", s.created);
    put(j, "cols", s.cols);
    put(j, "rows", s.rows);
    put(j, "clients", s.clients);
    put(j, "foreground", s.foreground);
}

void from_json(const json::Value& j, TermSessionInfo& s) {
    using json::optional;
    using json::required;
    s.id = required<std::string>(j, "id");
    s.title = required<std::string>(j, "title");
    s.cwd = optional<std::string>(j, "cwd");
    s.pid = required<int32_t>(j, "pid");
    s.created = required<Date>(j, "created");
    s.cols = required<int64_t>(j, "cols");
    s.rows = required<int64_t>(j, "rows");
    s.clients = required<int64_t>(j, "clients");
    s.foreground = optional<std::string>(j, "foreground");
}

void to_json(json::Value& j, const TermMessage& m) {
    using json::put;
    j = json::Value::object();
    put(j, "op", m.op);
    put(j, "session", m.session);
    put(j, "cols", m.cols);
    put(j, "rows", m.rows);
    put(j, "cwd", m.cwd);
    put(j, "command", m.command);
    put(j, "title", m.title);
    put(j, "client", m.client);
    put(j, "version", m.version);
    put(j, "sessions", m.sessions);
    put(j, "exitCode", m.exitCode);
    put(j, "error", m.error);
    put(j, "data", m.data);
}

void from_json(const json::Value& j, TermMessage& m) {
    using json::optional;
    using json::required;
    m.op = required<std::string>(j, "op");
    m.session = optional<std::string>(j, "session");
    m.cols = optional<int64_t>(j, "cols");
    m.rows = optional<int64_t>(j, "rows");
    m.cwd = optional<std::string>(j, "cwd");
    m.command = optional<std::string>(j, "command");
    m.title = optional<std::string>(j, "title");
    m.client = optional<std::string>(j, "client");
    m.version = optional<int64_t>(j, "version");
    m.sessions = optional<std::vector<TermSessionInfo>>(j, "sessions");
    m.exitCode = optional<int32_t>(j, "exitCode");
    m.error = optional<std::string>(j, "error");
    m.data = optional<std::string>(j, "data");
}

std::optional<std::string> encodeMessage(const TermMessage& message) {
    return json::encode(message);
}

std::optional<TermMessage> decodeMessage(std::string_view text) {
    return json::decode<TermMessage>(text);
}

} // namespace welmo
