#include "platform/ProcessInfo.hpp"

namespace welmo::platform {

std::vector<ProcessEntry> ProcessInfo::everyProcess() const {
    std::vector<ProcessEntry> out;
    auto pids = allPids();
    out.reserve(pids.size());
    for (int32_t pid : pids) {
        if (auto b = basics(pid)) {
            out.push_back({pid, std::move(*b)});
        }
    }
    return out;
}

std::optional<ProcessLink> ProcessInfo::link(int32_t pid) const {
    auto b = basics(pid);
    if (!b) {
        return std::nullopt;
    }
    return ProcessLink{std::move(b->name), b->ppid, b->uid, b->kernelThread};
}

std::optional<std::string> ProcessInfo::kernelName(int32_t pid) const {
    auto b = basics(pid);
    if (!b) {
        return std::nullopt;
    }
    return std::move(b->name);
}

} // namespace welmo::platform
