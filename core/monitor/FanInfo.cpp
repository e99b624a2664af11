#include "core/monitor/FanInfo.hpp"

namespace welmo {

void to_json(welmo::json::Value& j, const FanInfo& f) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "id", f.id);
    put(j, "rpm", f.rpm);
    put(j, "minRPM", f.minRPM);
    put(j, "maxRPM", f.maxRPM);
    put(j, "targetRPM", f.targetRPM);
    put(j, "manual", f.manual);
}

void from_json(const welmo::json::Value& j, FanInfo& f) {
    using welmo::json::required;
    f.id = required<int64_t>(j, "id");
    f.rpm = required<double>(j, "rpm");
    f.minRPM = required<double>(j, "minRPM");
    f.maxRPM = required<double>(j, "maxRPM");
    f.targetRPM = welmo::json::optional<double>(j, "targetRPM");
    f.manual = required<bool>(j, "manual");
}

} // namespace welmo
