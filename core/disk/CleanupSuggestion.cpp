/*
 * Creates a cleanup request with a new UUID id and the current time, leaving status, cleaned list,
 * freed bytes and answer time at their defaults; WELMO_FIELDS names the eight encoded members.
 */
#include "core/disk/CleanupSuggestion.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Uuid.hpp"

namespace welmo {

CleanupSuggestion CleanupSuggestion::make(std::string reason, std::vector<std::string> itemIDs) {
    CleanupSuggestion s;
    s.id = welmo::uuidString();
    s.created = welmo::wholeSeconds(welmo::Clock::now());
    s.reason = std::move(reason);
    s.itemIDs = std::move(itemIDs);
    return s;
}

WELMO_FIELDS(CleanupSuggestion, WELMO_FIELD(id), WELMO_FIELD(created), WELMO_FIELD(reason),
             WELMO_FIELD(itemIDs), WELMO_FIELD(status), WELMO_FIELD(cleaned), WELMO_FIELD(freedBytes),
             WELMO_FIELD(answeredAt))

} // namespace welmo
