/*
 * Builds and stores the uninstall requests an AI tool leaves for the owner: make fills the id,
 * creation time, reason and the program's path and name, leaving status and outcome fields at
 * their defaults.
 */
#include "core/apps/UninstallSuggestion.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Uuid.hpp"

namespace welmo {

UninstallSuggestion UninstallSuggestion::make(std::string reason, const Uninstall::App& app) {
    UninstallSuggestion s;
    s.id = welmo::uuidString();
    s.created = welmo::wholeSeconds(welmo::Clock::now());
    s.reason = std::move(reason);
    s.appPath = app.path;
    s.appName = app.name;
    return s;
}

WELMO_FIELDS(UninstallSuggestion, WELMO_FIELD(id), WELMO_FIELD(created), WELMO_FIELD(reason),
             WELMO_FIELD(appPath), WELMO_FIELD(appName), WELMO_FIELD(status), WELMO_FIELD(removed),
             WELMO_FIELD(deleted), WELMO_FIELD(bytes), WELMO_FIELD(answeredAt))

} // namespace welmo
