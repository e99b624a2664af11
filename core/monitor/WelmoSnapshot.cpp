/*
 * Registers the nine snapshot fields by name with the record machinery that encodes and decodes
 * the status file.
 */
#include "core/monitor/WelmoSnapshot.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

WELMO_FIELDS(WelmoSnapshot, WELMO_FIELD(metrics), WELMO_FIELD(assessment), WELMO_FIELD(processes),
             WELMO_FIELD(apps), WELMO_FIELD(aiTasks), WELMO_FIELD(sensors), WELMO_FIELD(health),
             WELMO_FIELD(zombies), WELMO_FIELD(longCPU))

} // namespace welmo
