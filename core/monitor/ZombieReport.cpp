#include "core/monitor/ZombieReport.hpp"

#include <algorithm>
#include <unordered_map>

namespace welmo {

using welmo::json::put;
using welmo::json::required;

ZombieReport ZombieReport::read() {
    return read(*platform::processInfo());
}

ZombieReport ZombieReport::read(const platform::ProcessInfo& source) {
    auto processes = source.kernelProcesses();
    if (!processes) {
        return {};
    }
    return fromProcesses(*processes);
}

ZombieReport ZombieReport::fromProcesses(const std::vector<platform::KernelProcess>& processes) {
    std::unordered_map<int32_t, int64_t> byParent;
    for (const auto& p : processes) {
        if (p.zombie) {
            ++byParent[p.ppid];
        }
    }
    ZombieReport report;
    if (byParent.empty()) {
        return report;
    }
    std::vector<Parent> parents;
    parents.reserve(byParent.size());
    for (const auto& [pid, count] : byParent) {
        report.count += count;
        parents.push_back({pid, {}, count});
    }
    // Equal counts fall back on the pid so the listing does not change between samples.
    std::sort(parents.begin(), parents.end(), [](const Parent& a, const Parent& b) {
        return a.count != b.count ? a.count > b.count : a.pid < b.pid;
    });
    if (parents.size() > 3) {
        parents.resize(3);
    }
    // Names only for the parents kept; the last record of a pid names it.
    for (auto& parent : parents) {
        auto it = std::find_if(processes.rbegin(), processes.rend(),
                               [&](const platform::KernelProcess& p) { return p.pid == parent.pid; });
        parent.name = it == processes.rend() ? "?" : it->name;
    }
    report.parents = std::move(parents);
    return report;
}

void to_json(welmo::json::Value& j, const ZombieReport::Parent& p) {
    j = welmo::json::Value::object();
    put(j, "pid", p.pid);
    put(j, "name", p.name);
    put(j, "count", p.count);
}

void from_json(const welmo::json::Value& j, ZombieReport::Parent& p) {
    p.pid = required<int32_t>(j, "pid");
    p.name = required<std::string>(j, "name");
    p.count = required<int64_t>(j, "count");
}

void to_json(welmo::json::Value& j, const ZombieReport& r) {
    j = welmo::json::Value::object();
    put(j, "count", r.count);
    put(j, "parents", r.parents);
}

void from_json(const welmo::json::Value& j, ZombieReport& r) {
    r.count = required<int64_t>(j, "count");
    r.parents = required<std::vector<ZombieReport::Parent>>(j, "parents");
}

} // namespace welmo
