/*
 * Builds the compact maps of one process sample, one long-running CPU process and one app group.
 * Each builder is a template over a form: the public functions run it with TreeForm to get a tree,
 * while the TextForm instances write the same keys and values straight into text. Optional fields
 * such as "app", "agent_pid", "bundle_id" or "command" are left out when the sample lacks them.
 * The explicit instantiations at the end make both forms available to the status summary.
 */
#include "core/compact/CompactEntries.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/CommandLineText.hpp"

namespace welmo::Compact {

// Uses welmo::cutToCharacters to shorten the command.
Value process(const ProcessSample& p, std::optional<int32_t> agent) {
    return process(p, agent, welmo::cutToCharacters);
}

Value process(const ProcessSample& p, std::optional<int32_t> agent, TextCut cut) {
    return processIn<TreeForm>(p, agent, cut);
}

template <class Form>
typename Form::Object processIn(const ProcessSample& p, std::optional<int32_t> agent, TextCut cut) {
    auto m = Form::object();
    m["pid"] = p.pid;
    m["name"] = p.name;
    // CPU percent goes through oneDecimal, so 12.34 becomes 12.3 and a non-finite figure becomes
    // null.
    m["cpu_percent"] = oneDecimal(p.cpuPercent);
    m["memory_mb"] = wholeMB(p.memoryBytes);
    m["category"] = std::string(rawValue(p.category));
    m["killable_by_ai"] = p.killableByAI(agent);
    if (p.appName) {
        m["app"] = *p.appName;
    }
    if (p.agentPid) {
        m["agent_pid"] = *p.agentPid;
        // "orphaned" takes precedence. Otherwise "yours" needs a caller agent equal to the
        // process's agent pid. With agent 500 and agentPid 500 this gives "yours", and with no
        // agent at all it gives "other".
        m["session"] = p.orphaned ? "orphaned" : (agent && *agent == *p.agentPid) ? "yours" : "other";
    }
    if (!p.arguments.empty()) {
        // The command is only written when there are arguments. It is shortened by the given cut
        // to kCommandCharacters (160).
        m["command"] = cut(p.arguments, kCommandCharacters);
    }
    return m;
}

Value longCPU(const LongCPUProcess& l, std::optional<int32_t> agent) {
    return longCPUIn<TreeForm>(l, agent);
}

template <class Form> typename Form::Object longCPUIn(const LongCPUProcess& l, std::optional<int32_t> agent) {
    auto m = Form::object();
    m["pid"] = l.pid;
    m["name"] = l.name;
    m["category"] = std::string(rawValue(l.category));
    m["average_cpu_percent"] = oneDecimal(l.averageCPU);
    m["minutes"] = l.minutes;
    if (l.appName) {
        m["app"] = *l.appName;
    }
    // "session" is only written for AI tasks. The entry may lack an agent pid, in which case it
    // reads "other" unless orphaned.
    if (l.category == ProcessCategory::aiTask) {
        m["session"] = l.orphaned                                       ? "orphaned"
                       : (agent && l.agentPid && *agent == *l.agentPid) ? "yours"
                                                                        : "other";
    }
    return m;
}

Value appGroup(const AppGroup& g) {
    return appGroupIn<TreeForm>(g);
}

template <class Form> typename Form::Object appGroupIn(const AppGroup& g) {
    auto m = Form::object();
    m["name"] = g.name;
    m["cpu_percent"] = oneDecimal(g.cpuPercent);
    m["memory_mb"] = wholeMB(g.memoryBytes);
    m["processes"] = g.processCount;
    m["main_pid"] = g.mainPid;
    m["category"] = std::string(rawValue(g.category));
    if (g.bundleID) {
        m["bundle_id"] = *g.bundleID;
    }
    return m;
}

// Both forms are instantiated here because statusIn in CompactStatus.cpp builds these entries in
// TreeForm and in TextForm.
template Value processIn<TreeForm>(const ProcessSample&, std::optional<int32_t>, TextCut);
template TextObject processIn<TextForm>(const ProcessSample&, std::optional<int32_t>, TextCut);
template Value longCPUIn<TreeForm>(const LongCPUProcess&, std::optional<int32_t>);
template TextObject longCPUIn<TextForm>(const LongCPUProcess&, std::optional<int32_t>);
template Value appGroupIn<TreeForm>(const AppGroup&);
template TextObject appGroupIn<TextForm>(const AppGroup&);

} // namespace welmo::Compact
