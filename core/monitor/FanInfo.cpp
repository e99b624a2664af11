/*
 * Registers FanInfo's six fields with the WELMO_FIELDS record macro, in declaration order.
 */
#include "core/monitor/FanInfo.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

WELMO_FIELDS(FanInfo, WELMO_FIELD(id), WELMO_FIELD(rpm), WELMO_FIELD(minRPM), WELMO_FIELD(maxRPM),
             WELMO_FIELD(targetRPM), WELMO_FIELD(manual))

} // namespace welmo
