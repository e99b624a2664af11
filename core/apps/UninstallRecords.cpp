#include "core/apps/UninstallRecords.hpp"

namespace welmo::Uninstall {

using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;

void to_json(welmo::json::Value& j, const App& app) {
    j = welmo::json::Value::object();
    put(j, "name", app.name);
    put(j, "path", app.path);
    put(j, "bundleID", app.bundleID);
    put(j, "version", app.version);
    put(j, "bytes", app.bytes);
    put(j, "lastUsed", app.lastUsed);
    put(j, "running", app.running);
}

void from_json(const welmo::json::Value& j, App& app) {
    app.name = required<std::string>(j, "name");
    app.path = required<std::string>(j, "path");
    app.bundleID = optional<std::string>(j, "bundleID");
    app.version = optional<std::string>(j, "version");
    app.bytes = optional<int64_t>(j, "bytes");
    app.lastUsed = optional<welmo::Date>(j, "lastUsed");
    app.running = required<bool>(j, "running");
}

void to_json(welmo::json::Value& j, const Leftover& o) {
    j = welmo::json::Value::object();
    put(j, "path", o.path);
    put(j, "folder", o.folder);
    put(j, "bytes", o.bytes);
    put(j, "byName", o.byName);
}

void from_json(const welmo::json::Value& j, Leftover& o) {
    o.path = required<std::string>(j, "path");
    o.folder = required<std::string>(j, "folder");
    o.bytes = optional<int64_t>(j, "bytes");
    o.byName = required<bool>(j, "byName");
}

} // namespace welmo::Uninstall
