#pragma once
// Stopping a process, and on request its descendants, for an AI tool or for the owner. Only AI
// tasks can be stopped, and an AI tool only those of its own session or whose agent has exited;
// everything else is refused with an explanation addressed to the AI tool.

#include "core/common/Record.hpp"
#include "core/monitor/Classifier.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/store/WelmoStore.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

struct StopResult {
    bool ok = false; // false: refused or no such process; true: the signals went out
    std::string message;
    std::vector<int32_t> stopped;      // signalled and gone by the end of the wait
    std::vector<int32_t> stillRunning; // alive at the end of the wait; on a refusal the refused pid
    bool operator==(const StopResult&) const = default;
};
WELMO_RECORD(StopResult);

namespace AIProcessControl {

// Blocks for the table read, the signals and a wait of up to 3.0 s (1.0 s when forced). The
// caller's own process chain is that of this process. `callerAgentPid` is the agent whose
// session an AI tool serves, from Session::myAgent; absent when the owner asks.
StopResult stop(int32_t pid, bool force, bool withDescendants, const std::string& reason,
                std::optional<int32_t> callerAgentPid, const WelmoConfig& config);

// The verdict a stop goes by. The lineage file can be written by any process of the owner, an AI
// tool among them: for an AI caller it may make an AI task only of a process that, without it,
// belongs to no application bundle and is not a system process.
Classifier::Verdict categorize(const Classifier& classifier, const ProcessReading& reading,
                               const WelmoStore::Lineage& lineage, bool aiCaller);

// "it is an AI tool itself …" and the other refusal reasons, by category.
std::string_view refusalText(ProcessCategory category);

} // namespace AIProcessControl

} // namespace welmo
