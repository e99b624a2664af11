#include "core/monitor/LongCPUProcess.hpp"

namespace welmo {

using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;

void to_json(welmo::json::Value& j, const LongCPUProcess& p) {
    j = welmo::json::Value::object();
    put(j, "pid", p.pid);
    put(j, "name", p.name);
    put(j, "category", std::string(rawValue(p.category)));
    put(j, "appName", p.appName);
    put(j, "agentPid", p.agentPid);
    put(j, "orphaned", p.orphaned);
    put(j, "averageCPU", p.averageCPU);
    put(j, "minutes", p.minutes);
}

void from_json(const welmo::json::Value& j, LongCPUProcess& p) {
    p.pid = required<int32_t>(j, "pid");
    p.name = required<std::string>(j, "name");
    p.category = welmo::json::requiredCategory(j, "category");
    p.appName = optional<std::string>(j, "appName");
    p.agentPid = optional<int32_t>(j, "agentPid");
    p.orphaned = required<bool>(j, "orphaned");
    p.averageCPU = required<double>(j, "averageCPU");
    p.minutes = required<int64_t>(j, "minutes");
}

} // namespace welmo
