#include "RemoteCore/RemotePushRegistration.hpp"

namespace welmo {

void to_json(welmo::json::Value& j, const RemotePushRegistration& r) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "token", r.token);
    put(j, "key", r.key);
    put(j, "environment", r.environment);
    put(j, "language", r.language);
    put(j, "load", r.load);
    put(j, "disk", r.disk);
    put(j, "commands", r.commands);
    put(j, "commandMinutes", r.commandMinutes);
}

void from_json(const welmo::json::Value& j, RemotePushRegistration& r) {
    using welmo::json::required;
    r.token = required<std::string>(j, "token");
    r.key = required<std::string>(j, "key");
    r.environment = required<std::string>(j, "environment");
    r.language = required<std::string>(j, "language");
    r.load = required<bool>(j, "load");
    r.disk = required<bool>(j, "disk");
    r.commands = required<bool>(j, "commands");
    r.commandMinutes = required<int64_t>(j, "commandMinutes");
}

} // namespace welmo
