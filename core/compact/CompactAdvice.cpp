/*
 * Builds the advice lines for one snapshot. The assessment's own advice comes first. Long-running
 * CPU processes always follow, split into the caller's own and the rest. Heavy AI tasks, split
 * into this session's, orphaned ones and other sessions', are added only when the load level is
 * not ok. The caller's agent pid decides what counts as "yours"; the list helpers cap how many
 * entries each line names.
 */
#include "core/compact/CompactAdvice.hpp"

#include "core/common/Numbers.hpp"
#include "core/compact/CompactJson.hpp"

#include <algorithm>
#include <set>

namespace welmo::Compact {

namespace {

using welmo::formatInteger;

// Joins at most count entries with ", ". An empty group gives an empty string.
template <class T, class F> std::string joinFirst(const std::vector<T>& group, size_t count, F text) {
    std::string out;
    for (size_t i = 0; i < group.size() && i < count; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += text(group[i]);
    }
    return out;
}

} // namespace

std::string longCPUText(const LongCPUProcess& l) {
    return l.name + " pid " + formatInteger(l.pid) + " (" + formatInteger(truncated(l.averageCPU)) +
           "% for " + formatInteger(l.minutes) + " min)";
}

std::string longCPUList(const std::vector<LongCPUProcess>& group) {
    return joinFirst(group, 4, longCPUText);
}

// Memory is shown in whole MiB by integer division, so 536870912 bytes shows as "512 MB".
std::string heavyText(const ProcessSample& p) {
    return p.name + " pid " + formatInteger(p.pid) + " (" + formatInteger(truncated(p.cpuPercent)) +
           "% CPU, " + formatInteger(wholeMB(p.memoryBytes)) + " MB)";
}

std::string heavyList(const std::vector<ProcessSample>& group) {
    return joinFirst(group, 5, heavyText);
}

std::vector<std::string> advice(const WelmoSnapshot& s, std::optional<int32_t> agent) {
    const Assessment& a = s.assessment;
    std::vector<std::string> out = a.advice;
    // Never true when either pid is absent, so with no known agent nothing counts as the caller's
    // session.
    auto sameAgent = [&](const std::optional<int32_t>& pid) { return agent && pid && *agent == *pid; };

    // A static empty list, so longCPU can be bound by reference even when the snapshot has no
    // long-running data.
    static const std::vector<LongCPUProcess> none;
    const auto& longCPU = s.longCPU ? *s.longCPU : none;
    std::vector<LongCPUProcess> mine;
    std::set<int32_t> minePids;
    for (const auto& l : longCPU) {
        // An AI task counts as the caller's when it is orphaned or belongs to the caller's agent.
        if (l.category == ProcessCategory::aiTask && (l.orphaned || sameAgent(l.agentPid))) {
            mine.push_back(l);
            minePids.insert(l.pid);
        }
    }
    std::vector<LongCPUProcess> others;
    // Everything not taken above goes here by pid: non-AI processes as well as AI tasks of other
    // agents.
    for (const auto& l : longCPU) {
        if (!minePids.count(l.pid)) {
            others.push_back(l);
        }
    }
    if (!mine.empty()) {
        out.push_back("Your AI processes have kept a core busy for minutes: " + longCPUList(mine) +
                      ". If one is stuck or no longer needed, stop it (kill_ai_process).");
    }
    if (!others.empty()) {
        out.push_back("Busy for minutes (not yours to stop): " + longCPUList(others) +
                      ". If it slows your work, tell the owner.");
    }
    // From here on only the heavy-process lines remain, and an ok load skips them all.
    if (a.level == LoadLevel::ok) {
        return out;
    }

    std::vector<ProcessSample> session, orphaned, otherSessions;
    for (const auto& p : a.heavyAITasks) {
        // Orphaned is tested first, so an orphaned process whose stale agent pid matches the
        // caller still lands in the orphaned line.
        if (p.orphaned) {
            orphaned.push_back(p);
        } else if (sameAgent(p.agentPid)) {
            session.push_back(p);
        } else {
            otherSessions.push_back(p);
        }
    }
    if (!session.empty()) {
        out.push_back("Your session's heavy processes: " + heavyList(session) +
                      ". Stop those you no longer need (kill_ai_process).");
    }
    if (!orphaned.empty()) {
        out.push_back("Orphaned AI processes (their agent exited): " + heavyList(orphaned) +
                      ". Safe to stop.");
    }
    if (!otherSessions.empty()) {
        // Sorted as texts, so 312 comes before 95.
        std::set<std::string> pids;
        for (const auto& p : otherSessions) {
            // Processes without an agent pid still count in the number of processes below, but add
            // no pid to the list. Duplicate agent pids appear once.
            if (p.agentPid) {
                pids.insert(formatInteger(*p.agentPid));
            }
        }
        std::string list;
        for (const auto& pid : pids) {
            list += (list.empty() ? "" : ", ") + pid;
        }
        out.push_back("Other AI sessions (agent pid " + list + ") are running heavy work (" +
                      formatInteger(int64_t(otherSessions.size())) +
                      " processes): do not stop them; pace yourself.");
    }
    return out;
}

} // namespace welmo::Compact
