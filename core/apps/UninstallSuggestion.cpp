#include "core/apps/UninstallSuggestion.hpp"

#include "core/common/Uuid.hpp"

namespace welmo {

using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;

UninstallSuggestion UninstallSuggestion::make(std::string reason, const Uninstall::App& app) {
    UninstallSuggestion s;
    s.id = welmo::uuidString();
    s.created = welmo::wholeSeconds(welmo::Clock::now());
    s.reason = std::move(reason);
    s.appPath = app.path;
    s.appName = app.name;
    return s;
}

void to_json(welmo::json::Value& j, const UninstallSuggestion& s) {
    j = welmo::json::Value::object();
    put(j, "id", s.id);
    put(j, "created", s.created);
    put(j, "reason", s.reason);
    put(j, "appPath", s.appPath);
    put(j, "appName", s.appName);
    put(j, "status", s.status);
    put(j, "removed", s.removed);
    put(j, "deleted", s.deleted);
    put(j, "bytes", s.bytes);
    put(j, "answeredAt", s.answeredAt);
}

void from_json(const welmo::json::Value& j, UninstallSuggestion& s) {
    s.id = required<std::string>(j, "id");
    s.created = required<welmo::Date>(j, "created");
    s.reason = required<std::string>(j, "reason");
    s.appPath = required<std::string>(j, "appPath");
    s.appName = required<std::string>(j, "appName");
    s.status = required<std::string>(j, "status");
    s.removed = required<bool>(j, "removed");
    s.deleted = optional<bool>(j, "deleted");
    s.bytes = required<int64_t>(j, "bytes");
    s.answeredAt = optional<welmo::Date>(j, "answeredAt");
}

} // namespace welmo
