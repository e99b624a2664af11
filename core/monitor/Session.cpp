#include "core/monitor/Session.hpp"

#include "core/monitor/AgentRule.hpp"
#include "core/monitor/CommandLineText.hpp"

#include <memory>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

namespace welmo::Session {

namespace {

struct Kept {
    std::mutex lock;
    std::optional<std::optional<int32_t>> agent;
    // The process service the value was found through; an expired one matches none.
    std::weak_ptr<const platform::ProcessInfo> through;
};

Kept& kept() {
    static Kept k;
    return k;
}

bool keptFor(const Kept& k, const std::shared_ptr<const platform::ProcessInfo>& info) {
    return k.agent && !k.through.expired() && k.through.lock() == info;
}

// The process as a table read names it: after the kernel's name the last part of the program's
// path, and the command line, for the user's own processes only. The command line is joined only
// where the name is an interpreter's, the one case where it counts. Nothing where `join` declines.
std::optional<ProcessReading> readingOf(int32_t pid, platform::ProcessLink&& link,
                                        const platform::ProcessInfo& processes, JoinArguments join) {
    ProcessReading r;
    r.pid = pid;
    r.ppid = link.ppid;
    r.uid = link.uid;
    r.name = std::move(link.name);
    r.responsiblePid = pid;
    std::optional<platform::ProcessCommandLine> line;
    if (link.uid == processes.currentUid() && !link.kernelThread) {
        // Only the program's name counts here, not the path it was started as.
        line = processes.commandLineForName(pid);
        if (line) {
            r.path = welmo::repairUTF8(line->path);
        }
    }
    if (!r.path.empty()) {
        r.name = r.path.substr(r.path.rfind('/') + 1);
    } else if (link.nameUnread) {
        // A process that has ended since goes unnamed; the walk goes on to its parent.
        r.name = processes.kernelName(pid).value_or(std::string());
    }
    if (line && AgentRule::isInterpreter(r.name)) {
        auto arguments = join(line->arguments);
        if (!arguments) {
            return std::nullopt;
        }
        r.arguments = std::move(*arguments);
    }
    return r;
}

std::optional<std::string> joinWhole(const std::vector<std::string>& arguments) {
    return welmo::joinArguments(arguments);
}

} // namespace

Walk walkAncestors(const WelmoConfig& config, int32_t pid, const platform::ProcessInfo& processes,
                   JoinArguments join) {
    std::unordered_set<int32_t> passed;
    // Up to pid 1, a loop of parents or a process that has gone (its parent is not known then).
    for (int32_t current = pid; current >= 2 && passed.insert(current).second;) {
        auto link = processes.link(current);
        if (!link) {
            return {};
        }
        auto r = readingOf(current, std::move(*link), processes, join);
        if (!r) {
            return {std::nullopt, true};
        }
        if (AgentRule::isAgent(config, *r)) {
            return {current, false};
        }
        current = r->ppid;
    }
    return {};
}

std::optional<int32_t> agentAmongAncestors(const WelmoConfig& config, int32_t pid,
                                           const platform::ProcessInfo& processes) {
    return walkAncestors(config, pid, processes, joinWhole).agent;
}

std::optional<int32_t> myAgent() {
    auto info = platform::processInfo();
    auto& k = kept();
    // Held while the first caller works it out: the others wait for its value.
    std::lock_guard lock(k.lock);
    if (!keptFor(k, info)) {
        k.agent = agentAmongAncestors(WelmoConfig::load(), int32_t(::getpid()), *info);
        k.through = info;
    }
    return *k.agent;
}

void settle(std::optional<int32_t> agent) {
    auto info = platform::processInfo();
    auto& k = kept();
    std::lock_guard lock(k.lock);
    if (!keptFor(k, info)) {
        k.agent = agent;
        k.through = info;
    }
}

} // namespace welmo::Session
