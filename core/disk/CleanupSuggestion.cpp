#include "core/disk/CleanupSuggestion.hpp"

#include "core/common/Uuid.hpp"

namespace welmo {

using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;

CleanupSuggestion CleanupSuggestion::make(std::string reason, std::vector<std::string> itemIDs) {
    CleanupSuggestion s;
    s.id = welmo::uuidString();
    s.created = welmo::wholeSeconds(welmo::Clock::now());
    s.reason = std::move(reason);
    s.itemIDs = std::move(itemIDs);
    return s;
}

void to_json(welmo::json::Value& j, const CleanupSuggestion& s) {
    j = welmo::json::Value::object();
    put(j, "id", s.id);
    put(j, "created", s.created);
    put(j, "reason", s.reason);
    put(j, "itemIDs", s.itemIDs);
    put(j, "status", s.status);
    put(j, "cleaned", s.cleaned);
    put(j, "freedBytes", s.freedBytes);
    put(j, "answeredAt", s.answeredAt);
}

void from_json(const welmo::json::Value& j, CleanupSuggestion& s) {
    using List = std::vector<std::string>;
    s.id = required<std::string>(j, "id");
    s.created = required<welmo::Date>(j, "created");
    s.reason = required<std::string>(j, "reason");
    s.itemIDs = required<List>(j, "itemIDs");
    s.status = required<std::string>(j, "status");
    s.cleaned = required<List>(j, "cleaned");
    s.freedBytes = required<int64_t>(j, "freedBytes");
    s.answeredAt = optional<welmo::Date>(j, "answeredAt");
}

} // namespace welmo
