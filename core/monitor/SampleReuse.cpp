/*
 * Lets a sampler judge which processes kept their classification since the previous call. Rows
 * sorted by pid are found by binary search, and markChains settles each row by walking up its
 * parents, storing each answer on the rows. Lineage keys in "pid:start" text become a sorted
 * vector searched by (pid, start time).
 */
#include "core/monitor/SampleReuse.hpp"

#include <algorithm>
#include <charconv>

namespace welmo::sample_reuse {

bool sameProcess(const ProcessReading& a, const ProcessReading& b) {
    return a.startTime == b.startTime && a.ppid == b.ppid && a.uid == b.uid &&
           a.responsiblePid == b.responsiblePid && a.name == b.name && a.path == b.path &&
           a.arguments == b.arguments;
}

Row* rowOf(std::vector<Row>& rows, int32_t pid) {
    // The rows must be sorted by now->pid, and every now must be set; a pid that is not there
    // gives nullptr.
    auto it = std::lower_bound(rows.begin(), rows.end(), pid,
                               [](const Row& row, int32_t p) { return row.now->pid < p; });
    return it != rows.end() && it->now->pid == pid ? &*it : nullptr;
}

void markChains(std::vector<Row>& rows, const Classifier::Readings& previous) {
    std::vector<Row*> walk;
    for (Row& start : rows) {
        walk.clear();
        Row* row = &start;
        auto result = Row::stable;
        while (true) {
            if (row->chain == Row::stable || row->chain == Row::changed) {
                result = row->chain;
                break;
            }
            // Meeting a row still marked walking means the parents loop back; one changed row
            // makes the whole chain changed.
            if (row->chain == Row::walking || !row->same) {
                result = Row::changed;
                break;
            }
            row->chain = Row::walking;
            walk.push_back(row);
            const int32_t ppid = row->now->ppid;
            // A ppid of 0 or 1 ends the walk with the result still stable.
            if (ppid < 2) {
                break;
            }
            Row* parent = rowOf(rows, ppid);
            if (!parent) {
                // A parent gone now but present in the previous table, such as ppid 300 read only
                // last time, makes the chain changed.
                result = previous.count(ppid) ? Row::changed : Row::stable;
                break;
            }
            row = parent;
        }
        // A row the walk stopped at because it changed was never pushed, so it is settled here; a
        // row already settled keeps its state.
        if (row->chain == Row::unknown) {
            row->chain = result;
        }
        for (Row* r : walk) {
            r->chain = result;
        }
    }
}

bool responsibleSame(const ProcessReading& r, std::vector<Row>& rows, const Classifier::Readings& previous) {
    if (r.responsiblePid == r.pid) {
        return true;
    }
    const Row* responsible = rowOf(rows, r.responsiblePid);
    // A responsible pid absent now counts as the same only if it was absent last time too.
    return responsible ? responsible->same : previous.count(r.responsiblePid) == 0;
}

LineageByProcess lineageByProcess(const WelmoStore::Lineage& lineage) {
    LineageByProcess out;
    out.reserve(lineage.size());
    for (const auto& [key, agent] : lineage) {
        auto colon = key.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        int32_t pid = 0;
        uint64_t start = 0;
        const char* end = key.data() + key.size();
        auto [p, e1] = std::from_chars(key.data(), key.data() + colon, pid);
        auto [q, e2] = std::from_chars(key.data() + colon + 1, end, start);
        // Both numbers must fill their parts exactly, and the key must match processKey's text.
        if (e1 != std::errc() || e2 != std::errc() || p != key.data() + colon || q != end ||
            processKey(pid, start) != key) {
            continue;
        }
        out.push_back({{pid, start}, agent});
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<int32_t> lineageAgent(const LineageByProcess& lineage, const ProcessReading& r) {
    if (lineage.empty()) {
        return std::nullopt;
    }
    const std::pair<int32_t, uint64_t> key{r.pid, r.startTime};
    auto it = std::lower_bound(lineage.begin(), lineage.end(), key,
                               [](const auto& entry, const auto& k) { return entry.first < k; });
    if (it == lineage.end() || it->first != key) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace welmo::sample_reuse
