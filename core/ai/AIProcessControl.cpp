/*
 * Stops a process, and on request its descendants, after classifying each one, and reports what
 * happened. stop reads a process table snapshot and the lineage file, builds one Classifier around
 * this process's own pid, and takes every verdict through categorize, so that for an AI caller a
 * lineage record cannot by itself make an AI task of a system process or an application's process.
 * The targets are ordered descendants first, and each is held and checked against its recorded
 * start time before it is signalled. They are then polled every 100 ms until they end or the wait
 * runs out, and each signalled one is written to the action log.
 */
#include "core/ai/AIProcessControl.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Signals.hpp"

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace welmo {

WELMO_FIELDS(StopResult, WELMO_FIELD(ok), WELMO_FIELD(message), WELMO_FIELD(stopped),
             WELMO_FIELD(stillRunning))

namespace AIProcessControl {

namespace {

// Seconds allowed for ProcessTable::read.
constexpr double kTableDeadline = 2.0;
// Pause between checks of whether the signalled processes have ended.
constexpr auto kPoll = std::chrono::milliseconds(100);

// Joins pids with ", ": {12, 34} gives "12, 34"; an empty list gives "".
std::string pidList(const std::vector<int32_t>& pids) {
    std::string out;
    for (int32_t p : pids) {
        out += (out.empty() ? "" : ", ") + welmo::formatInteger(p);
    }
    return out;
}

// A refusal leaves stopped empty and puts the refused pid in stillRunning, so the caller can see
// which process was kept alive.
StopResult refused(const ProcessReading& r, std::string_view why) {
    return {false,
            "Refused to stop " + r.name + " (pid " + welmo::formatInteger(r.pid) + "): " + std::string(why),
            {},
            {r.pid}};
}

// The session rule: an AI tool may stop only its own agent's tasks, or tasks whose agent is gone.
bool otherSession(const Classifier::Verdict& v, std::optional<int32_t> caller) {
    // With no caller agent (the owner asking) nothing counts as another session. Caller 500 with
    // verdict agent 600, not orphaned, gives true; a verdict with no agent pid that is not
    // orphaned also gives true.
    return caller && !v.orphaned && (!v.agentPid || *v.agentPid != *caller);
}

} // namespace

// aiTask shares the system text; stop asks for a text only for categories other than aiTask.
std::string_view refusalText(ProcessCategory category) {
    switch (category) {
    case ProcessCategory::aiAgent:
        return "it is an AI tool itself (agent CLI or AI app).";
    case ProcessCategory::aiInfra:
        return "it is an MCP server or part of the process chain running this tool.";
    case ProcessCategory::userApp:
        return "it is the owner's app/process, not started by an AI agent. Propose it with suggest_quit_apps "
               "instead.";
    case ProcessCategory::aiTask:
    case ProcessCategory::system:
        break;
    }
    return "it is a system process or belongs to another user.";
}

Classifier::Verdict categorize(const Classifier& classifier, const ProcessReading& reading,
                               const WelmoStore::Lineage& lineage, bool aiCaller) {
    std::optional<int32_t> recorded;
    // recorded is the agent pid that the lineage file holds under this process's key, if there is
    // one.
    if (auto it = lineage.find(processKey(reading)); it != lineage.end()) {
        recorded = it->second;
    }
    auto verdict = classifier.verdict(reading, recorded);
    // The owner, or a process with no lineage record, gets the classifier's verdict unchanged.
    if (!aiCaller || !recorded) {
        return verdict;
    }
    // The lineage record is overruled when it changed the verdict and the process, judged without
    // it, is a system process or belongs to an application bundle.
    auto without = classifier.verdict(reading, std::nullopt);
    if (verdict != without && (without.category == ProcessCategory::system ||
                               Classifier::owningBundle(reading, classifier.readings))) {
        return without;
    }
    return verdict;
}

StopResult stop(int32_t pid, bool force, bool withDescendants, const std::string& reason,
                std::optional<int32_t> callerAgentPid, const WelmoConfig& config) {
    // Every pid and start time compared later comes from this one snapshot.
    const auto table = ProcessTable::read(kTableDeadline);
    auto entry = table.find(pid);
    if (entry == table.end()) {
        return {false, "No process with pid " + welmo::formatInteger(pid) + ".", {}, {}};
    }
    const auto lineage = WelmoStore::readLineage();
    const Classifier classifier(config, table, int32_t(::getpid()));
    const bool aiCaller = callerAgentPid.has_value();
    auto verdictOf = [&](const ProcessReading& r) { return categorize(classifier, r, lineage, aiCaller); };

    const ProcessReading& target = entry->second;
    // Whatever the table says, pid 1 is never anybody's task.
    if (pid <= 1) {
        return refused(target, refusalText(ProcessCategory::system));
    }
    auto verdict = verdictOf(target);
    if (verdict.category != ProcessCategory::aiTask) {
        return refused(target, refusalText(verdict.category));
    }
    if (otherSession(verdict, callerAgentPid)) {
        std::string agent = verdict.agentPid ? welmo::formatInteger(*verdict.agentPid) : "?";
        return refused(target, "it belongs to another live AI session (agent pid " + agent +
                                   "). Do not disturb it; wait_for_capacity or ask the owner.");
    }

    // Every descendant before its parent, the requested process last.
    std::vector<int32_t> targets;
    if (withDescendants) {
        // Parent pid to child pids, built from the same snapshot.
        std::map<int32_t, std::vector<int32_t>> children;
        for (const auto& [p, r] : table) {
            children[r.ppid].push_back(p);
        }
        // Seeding with the requested pid keeps it out of targets until the end and stops a loop in
        // the parent links from recursing forever.
        std::unordered_set<int32_t> visited{pid};
        std::function<void(int32_t)> collectDescendants = [&](int32_t parent) {
            auto it = children.find(parent);
            if (it == children.end()) {
                return;
            }
            for (int32_t child : it->second) {
                if (child <= 1 || !visited.insert(child).second) {
                    continue;
                }
                // Recursing before the push gives post-order: for 100 → 101 → 102 the targets
                // become 102, 101, 100. A descendant that is refused is skipped, but its own
                // descendants are still visited and may be stopped.
                collectDescendants(child);
                auto v = verdictOf(table.at(child));
                if (v.category == ProcessCategory::aiTask && !otherSession(v, callerAgentPid)) {
                    targets.push_back(child);
                }
            }
        };
        collectDescendants(pid);
    }
    targets.push_back(pid);

    const int signal = force ? SIGKILL : SIGTERM;
    const std::string signalName = force ? "SIGKILL" : "SIGTERM";
    auto signals = platform::signals();
    std::vector<std::unique_ptr<platform::HeldProcess>> signalled;
    std::vector<int32_t> notSignalled;
    for (int32_t p : targets) {
        // Held first, then checked: the handle names the process whose start time is compared,
        // so a pid given to another process meanwhile is never signalled.
        auto held = signals->hold(p);
        // The start time is read only once the handle is held; a failed hold or a process already
        // gone lands in notSignalled.
        auto fresh = held ? ProcessTable::bsdInfo(p) : std::nullopt;
        if (!fresh || fresh->startTime != table.at(p).startTime) {
            notSignalled.push_back(p);
            continue;
        }
        // A pid whose signal fails goes into neither list and is left out of the result.
        if (held->signal(signal)) {
            signalled.push_back(std::move(held));
        }
    }

    // alive holds non-owning pointers; the handles in signalled outlive the wait.
    std::vector<const platform::HeldProcess*> alive;
    for (const auto& h : signalled) {
        alive.push_back(h.get());
    }
    if (!alive.empty()) {
        // The wait is 1 s when forced and 3 s otherwise; each round sleeps first, so an ended
        // process is seen after about 100 ms.
        const auto deadline =
            std::chrono::steady_clock::now() + (force ? std::chrono::seconds(1) : std::chrono::seconds(3));
        while (!alive.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
            std::erase_if(alive, [](const platform::HeldProcess* h) { return h->ended(); });
        }
    }

    // ok is true once no refusal applied, even when nothing could be signalled.
    StopResult result{true, "", {}, {}};
    for (const auto& h : signalled) {
        const auto& r = table.at(h->pid());
        // Each signalled process is logged with actor "ai" or "owner", the signal name and the
        // reason, whether or not it exited.
        WelmoStore::appendAction({welmo::Clock::now(), aiCaller ? "ai" : "owner", "stop_ai_process", r.pid,
                                  r.name, signalName + "; " + reason});
        if (std::find(alive.begin(), alive.end(), h.get()) == alive.end()) {
            result.stopped.push_back(h->pid());
        } else {
            result.stillRunning.push_back(h->pid());
        }
    }
    // For three signals with two exits this reads "Sent SIGTERM to 3 process(es); 2 exited.",
    // followed by the still-running pids.
    result.message = "Sent " + signalName + " to " + welmo::formatInteger(int64_t(signalled.size())) +
                     " process(es); " + welmo::formatInteger(int64_t(result.stopped.size())) + " exited.";
    if (!result.stillRunning.empty()) {
        result.message += " Still running: " + pidList(result.stillRunning) +
                          " \xE2\x80\x94 call again with force=true if needed.";
    }
    if (!notSignalled.empty()) {
        result.message += " Not signalled: " + pidList(notSignalled) +
                          " \xE2\x80\x94 ended while checking (the pid may now be another process).";
    }
    return result;
}

} // namespace AIProcessControl

} // namespace welmo
