/*
 * Registers the fields of Health and each Deduction through the WELMO_FIELDS macro.
 */
#include "core/common/Fields.hpp"
#include "core/monitor/Health.hpp"

namespace welmo {

WELMO_FIELDS(Health::Deduction, WELMO_FIELD(points), WELMO_FIELD(reason), WELMO_FIELD(reasonRu))

WELMO_FIELDS(Health, WELMO_FIELD(score), WELMO_FIELD(deductions))

} // namespace welmo
