#include "core/apps/UninstallRecords.hpp"

#include "core/common/Fields.hpp"

namespace welmo::Uninstall {

WELMO_FIELDS(App, WELMO_FIELD(name), WELMO_FIELD(path), WELMO_FIELD(bundleID), WELMO_FIELD(version),
             WELMO_FIELD(bytes), WELMO_FIELD(lastUsed), WELMO_FIELD(running))

WELMO_FIELDS(Leftover, WELMO_FIELD(path), WELMO_FIELD(folder), WELMO_FIELD(bytes), WELMO_FIELD(byName))

} // namespace welmo::Uninstall
