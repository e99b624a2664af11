#include "core/monitor/WelmoSnapshot.hpp"

namespace welmo {

using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;

void to_json(welmo::json::Value& j, const WelmoSnapshot& s) {
    j = welmo::json::Value::object();
    put(j, "metrics", s.metrics);
    put(j, "assessment", s.assessment);
    put(j, "processes", s.processes);
    put(j, "apps", s.apps);
    put(j, "aiTasks", s.aiTasks);
    put(j, "sensors", s.sensors);
    put(j, "health", s.health);
    put(j, "zombies", s.zombies);
    put(j, "longCPU", s.longCPU);
}

void from_json(const welmo::json::Value& j, WelmoSnapshot& s) {
    s.metrics = required<SystemMetrics>(j, "metrics");
    s.assessment = required<Assessment>(j, "assessment");
    s.processes = required<std::vector<ProcessSample>>(j, "processes");
    s.apps = required<std::vector<AppGroup>>(j, "apps");
    s.aiTasks = required<std::vector<ProcessSample>>(j, "aiTasks");
    s.sensors = optional<SensorReport>(j, "sensors");
    s.health = optional<Health>(j, "health");
    s.zombies = optional<ZombieReport>(j, "zombies");
    s.longCPU = optional<std::vector<LongCPUProcess>>(j, "longCPU");
}

} // namespace welmo
