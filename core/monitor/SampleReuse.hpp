#pragma once
// How a long-lived sampler tells which processes stayed as they were since its previous call, so
// that it classifies again only those whose verdict can have changed; and the lineage record by
// pid and start time instead of by the text of the process key.

#include "core/monitor/Classifier.hpp"
#include "core/store/WelmoStore.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace welmo::sample_reuse {

// Two readings of one pid are the same process as the classifier sees it: all but the processor
// time and the memory, which change from call to call and decide nothing there.
bool sameProcess(const ProcessReading& a, const ProcessReading& b);

// One process of this call beside what the previous call had under its pid.
struct Row {
    const ProcessReading* now = nullptr;
    const ProcessReading* before = nullptr;
    size_t memo = SIZE_MAX; // the previous call's memo of the pid, when the memos line up
    bool same = false;      // sameProcess(*now, *before)
    enum : uint8_t { unknown, walking, stable, changed } chain = unknown;
};

// The row of a pid among rows in pid order.
Row* rowOf(std::vector<Row>& rows, int32_t pid);

// Sets each row's chain: stable when the process and every ancestor a classifier walks past
// stayed the same, and the pid where the walk ends is as absent as before. A loop of parents
// counts as changed.
void markChains(std::vector<Row>& rows, const Classifier::Readings& previous);

// The process the system holds responsible, whose program and command line a verdict reads, is
// the same as before, or as absent.
bool responsibleSame(const ProcessReading& r, std::vector<Row>& rows, const Classifier::Readings& previous);

// The lineage record by (pid, start time), sorted; a key not written exactly as the process key
// names no process.
using LineageByProcess = std::vector<std::pair<std::pair<int32_t, uint64_t>, int32_t>>;
LineageByProcess lineageByProcess(const WelmoStore::Lineage& lineage);
std::optional<int32_t> lineageAgent(const LineageByProcess& lineage, const ProcessReading& r);

} // namespace welmo::sample_reuse
