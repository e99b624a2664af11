#include "core/compact/CompactEntries.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/CommandLineText.hpp"

namespace welmo::Compact {

namespace {

std::string categoryName(ProcessCategory c) {
    return std::string(rawValue(c));
}

} // namespace

Value process(const ProcessSample& p, std::optional<int32_t> agent) {
    return process(p, agent, welmo::cutToCharacters);
}

Value process(const ProcessSample& p, std::optional<int32_t> agent, TextCut cut) {
    Value m = Value::object();
    m["pid"] = p.pid;
    m["name"] = p.name;
    m["cpu_percent"] = oneDecimal(p.cpuPercent);
    m["memory_mb"] = wholeMB(p.memoryBytes);
    m["category"] = categoryName(p.category);
    m["killable_by_ai"] = p.killableByAI(agent);
    if (p.appName) {
        m["app"] = *p.appName;
    }
    if (p.agentPid) {
        m["agent_pid"] = *p.agentPid;
        m["session"] = p.orphaned ? "orphaned" : (agent && *agent == *p.agentPid) ? "yours" : "other";
    }
    if (!p.arguments.empty()) {
        m["command"] = cut(p.arguments, kCommandCharacters);
    }
    return m;
}

Value longCPU(const LongCPUProcess& l, std::optional<int32_t> agent) {
    Value m = Value::object();
    m["pid"] = l.pid;
    m["name"] = l.name;
    m["category"] = categoryName(l.category);
    m["average_cpu_percent"] = oneDecimal(l.averageCPU);
    m["minutes"] = l.minutes;
    if (l.appName) {
        m["app"] = *l.appName;
    }
    if (l.category == ProcessCategory::aiTask) {
        m["session"] = l.orphaned                                       ? "orphaned"
                       : (agent && l.agentPid && *agent == *l.agentPid) ? "yours"
                                                                        : "other";
    }
    return m;
}

Value appGroup(const AppGroup& g) {
    Value m = Value::object();
    m["name"] = g.name;
    m["cpu_percent"] = oneDecimal(g.cpuPercent);
    m["memory_mb"] = wholeMB(g.memoryBytes);
    m["processes"] = g.processCount;
    m["main_pid"] = g.mainPid;
    m["category"] = categoryName(g.category);
    if (g.bundleID) {
        m["bundle_id"] = *g.bundleID;
    }
    return m;
}

} // namespace welmo::Compact
