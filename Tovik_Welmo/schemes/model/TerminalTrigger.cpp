/*
 * Gives TerminalTrigger its field list and the starting values of a newly added trigger.
 */
#include "Tovik_Welmo/schemes/model/TerminalTrigger.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Uuid.hpp"

namespace welmo {

WELMO_FIELDS(TerminalTrigger, WELMO_FIELD(id), WELMO_FIELD(pattern), WELMO_FIELD(action),
             WELMO_FIELD(parameter), WELMO_FIELD(enabled))

TerminalTrigger TerminalTrigger::added() {
    return {uuidString(), "error|failed", TriggerAction::notify, "", true};
}

} // namespace welmo
