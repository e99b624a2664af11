/*
 * Answers process queries from the test's `processes` table and counts each basics query,
 * command-line query and full-table pass in atomic counters, so a test can see how often it was
 * asked.
 */
#include "platform/fake/FakeProcessInfo.hpp"

#include <algorithm>

namespace welmo::platform::fake {

std::vector<int32_t> FakeProcessInfo::allPids() const {
    std::vector<int32_t> out;
    for (const auto& [pid, p] : processes) {
        out.push_back(pid);
    }
    // Vanished pids come after the recorded ones, so a caller lists them and then finds no record
    // for them.
    out.insert(out.end(), vanished.begin(), vanished.end());
    return out;
}

std::optional<ProcessBasics> FakeProcessInfo::basics(int32_t pid) const {
    ++basicsQueries;
    auto it = processes.find(pid);
    if (it == processes.end()) {
        return std::nullopt;
    }
    ProcessBasics b = it->second.basics;
    // The separate usage always replaces the one inside basics, even when it is empty.
    b.usage = it->second.usage;
    return b;
}

std::vector<ProcessEntry> FakeProcessInfo::everyProcess() const {
    ++passes;
    // Counts one pass, then leaves the work to the base class.
    return ProcessInfo::everyProcess();
}

std::optional<std::vector<KernelProcess>> FakeProcessInfo::kernelProcesses() const {
    if (!listable) {
        return std::nullopt;
    }
    std::vector<KernelProcess> out;
    for (const auto& [pid, p] : processes) {
        out.push_back({pid, p.basics.ppid, p.basics.name, p.basics.zombie});
    }
    return out;
}

std::optional<ProcessCommandLine> FakeProcessInfo::commandLine(int32_t pid) const {
    ++commandLineQueries;
    // The hook runs before the lookup, so whatever it changes in `processes` shows in the answer.
    if (beforeCommandLine) {
        beforeCommandLine(pid);
    }
    auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : it->second.commandLine;
}

} // namespace welmo::platform::fake
