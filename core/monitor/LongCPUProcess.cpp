/*
 * Registers the eight LongCPUProcess fields by name with the shared field macros.
 */
#include "core/monitor/LongCPUProcess.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

WELMO_FIELDS(LongCPUProcess, WELMO_FIELD(pid), WELMO_FIELD(name), WELMO_FIELD(category), WELMO_FIELD(appName),
             WELMO_FIELD(agentPid), WELMO_FIELD(orphaned), WELMO_FIELD(averageCPU), WELMO_FIELD(minutes))

} // namespace welmo
