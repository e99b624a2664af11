#pragma once
// The "sensors" map of the status summary, with one map per fan and per network connection.

#include "core/compact/CompactJson.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

namespace welmo::Compact {

Value sensors(const SensorReport& report);
Value fan(const FanInfo& fan);
Value connection(const NetworkConnection& connection);
// The "sensors" map in either form (CompactJson.hpp).
template <class Form> typename Form::Object sensorsIn(const SensorReport& report);
template <class Form> typename Form::Object fanIn(const FanInfo& fan);
template <class Form> typename Form::Object connectionIn(const NetworkConnection& connection);

} // namespace welmo::Compact
