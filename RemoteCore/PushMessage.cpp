#include "RemoteCore/PushMessage.hpp"

namespace welmo {

void to_json(welmo::json::Value& j, const PushMessage& m) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "kind", m.kind);
    put(j, "title", m.title);
    put(j, "body", m.body);
    put(j, "session", m.session);
}

void from_json(const welmo::json::Value& j, PushMessage& m) {
    using welmo::json::required;
    m.kind = required<std::string>(j, "kind");
    m.title = required<std::string>(j, "title");
    m.body = required<std::string>(j, "body");
    m.session = welmo::json::optional<std::string>(j, "session");
}

} // namespace welmo
