#include "platform/fake/FakeProcessInfo.hpp"

#include <algorithm>

namespace platform::fake {

std::vector<int32_t> FakeProcessInfo::allPids() const {
    std::vector<int32_t> out;
    for (const auto& [pid, p] : processes) {
        out.push_back(pid);
    }
    out.insert(out.end(), vanished.begin(), vanished.end());
    return out;
}

std::optional<ProcessBasics> FakeProcessInfo::basics(int32_t pid) const {
    auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : std::optional<ProcessBasics>(it->second.basics);
}

std::optional<ProcessCommandLine> FakeProcessInfo::commandLine(int32_t pid) const {
    ++commandLineQueries;
    if (beforeCommandLine) {
        beforeCommandLine(pid);
    }
    auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : it->second.commandLine;
}

std::optional<ProcessUsage> FakeProcessInfo::usage(int32_t pid) const {
    ++usageQueries;
    if (beforeUsage) {
        beforeUsage(pid);
    }
    auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : it->second.usage;
}

} // namespace platform::fake
