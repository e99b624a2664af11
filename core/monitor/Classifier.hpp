#pragma once
// Sorts every process into AI tool, AI plumbing, AI task, the owner's program or system, and
// names the agent that owns an AI task. Built once from one process table and then only read.

#include "core/monitor/ProcessRecords.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "platform/ProcessInfo.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace welmo {

struct Classifier {
    using Readings = ProcessTable::Table;

    struct Verdict {
        ProcessCategory category = ProcessCategory::system;
        std::optional<int32_t> agentPid; // only for AI tasks and an agent's AI plumbing
        bool orphaned = false;
        bool operator==(const Verdict&) const = default;
    };

    // `pid` is the process on whose behalf the classifier works (callers pass their own);
    // `processes` says which parents adopt orphans.
    Classifier(WelmoConfig config, Readings readings, int32_t pid,
               std::shared_ptr<const platform::ProcessInfo> processes = platform::processInfo());

    // `lineageAgent` is the agent that the lineage record names for this process, if any.
    Verdict verdict(const ProcessReading& reading, std::optional<int32_t> lineageAgent) const;
    // The same for a caller that already has what owningBundle(reading, readings) gives.
    Verdict verdict(const ProcessReading& reading, std::optional<int32_t> lineageAgent,
                    const std::optional<std::string>& bundle) const;

    bool isAgentProcess(const ProcessReading& reading) const;
    bool isAIApp(const ProcessReading& reading) const;
    // The nearest agent among the process's ancestors; never the process itself.
    std::optional<int32_t> agentAncestor(const ProcessReading& reading) const;
    static std::optional<std::string> owningBundle(const ProcessReading& reading, const Readings& table);

    // A multi-line diagnosis of one process of this classifier's table, or "no such pid".
    std::string explanation(int32_t pid) const;
    // Loads the configuration, reads the process table and explains one pid for the caller.
    static std::string explain(int32_t pid);

    WelmoConfig config;
    Readings readings;
    uint32_t me = 0;
    std::unordered_set<int32_t> selfChain;
    std::optional<int32_t> myAgent;
    std::unordered_set<int32_t> agents;
    std::unordered_set<std::string> commands;
    // The first bytes of `commands` (the last place for an empty one): a name that starts
    // otherwise is no command, without hashing it.
    std::array<bool, 257> commandStarts{};
    std::unordered_set<std::string> apps;

  private:
    Verdict decide(const ProcessReading& reading, std::optional<int32_t> lineageAgent,
                   const std::optional<std::string>* bundle) const;
    bool bundleIsAIApp(const std::string& path) const;
    const ProcessReading* find(int32_t pid) const;
    bool adoptedByReaper(int32_t ppid) const;

    std::shared_ptr<const platform::ProcessInfo> processes_;
};

} // namespace welmo
