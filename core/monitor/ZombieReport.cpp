/*
 * Counts the machine's zombie processes by parent pid from one kernel process list, then keeps the
 * three parents holding the most, each named from that same list. read() takes the list from the
 * platform's process source and returns an empty report when the list cannot be had. fromProcesses
 * does all the counting, so it works on any list given to it.
 */
#include "core/monitor/ZombieReport.hpp"

#include "core/common/Fields.hpp"

#include <algorithm>
#include <unordered_map>

namespace welmo {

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
    // The total sums the zombies of every parent, including those later cut from the listing. For
    // example, parents with 5, 2, 1 and 1 zombies give a count of 9, but only 5, 2 and the
    // lower-pid 1 are listed.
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
        // Searching from the end lets the last record of a repeated pid give the name; a parent
        // pid absent from the list gets "?".
        auto it = std::find_if(processes.rbegin(), processes.rend(),
                               [&](const platform::KernelProcess& p) { return p.pid == parent.pid; });
        parent.name = it == processes.rend() ? "?" : it->name;
    }
    report.parents = std::move(parents);
    return report;
}

WELMO_FIELDS(ZombieReport::Parent, WELMO_FIELD(pid), WELMO_FIELD(name), WELMO_FIELD(count))

WELMO_FIELDS(ZombieReport, WELMO_FIELD(count), WELMO_FIELD(parents))

} // namespace welmo
