/*
 * Tests hand `HeldWork::runner()` to code that queues background work, then choose when it runs
 * with `runOne` or `runAll`. `RecordingWindows` stands in for `MaintenanceWindows` and keeps each
 * open request's argument, in call order. The free functions build model values whose remaining
 * fields are derived from the id or path they are given.
 */
#pragma once
// What the window models' tests share: a main queue on a clock the test moves, background work
// held until the test runs it, and made-up items, volumes and reports.

#include "Tovik_Welmo/maintenance/model/CleanupModel.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageModel.hpp"
#include "Tovik_Welmo/maintenance/model/MaintenanceWindows.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::testing_maintenance {

using testing_fan::FakeScheduler;

// Shifts done in int64_t, so products such as 500 * GiB do not overflow int.
constexpr int64_t GiB = int64_t(1) << 30;
constexpr int64_t MiB = int64_t(1) << 20;

struct HeldWork {
    std::deque<std::function<void()>> work;
    // The closure captures this: the HeldWork must outlive every runner it hands out.
    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> w) { work.push_back(std::move(w)); };
    }
    // Runs the oldest piece.
    void runOne() {
        // Precondition: work is not empty. The piece is popped before it runs, so anything it
        // queues goes to the back.
        auto w = std::move(work.front());
        work.pop_front();
        w();
    }
    void runAll() {
        // Also runs pieces queued by the pieces it runs, until none is left.
        while (!work.empty()) {
            runOne();
        }
    }
};

// Texts follow the id: "pip" gives title "T pip" and path "~/pip". skippedRu is set only when
// skipped is given.
inline Cleanup::Item item(std::string id, std::optional<int64_t> bytes, bool recommended = true,
                          std::optional<std::string> skipped = std::nullopt) {
    Cleanup::Item i;
    i.id = std::move(id);
    i.title = "T " + i.id;
    i.titleRu = "Т " + i.id;
    i.after = "after";
    i.afterRu = "после";
    i.bytes = bytes;
    i.recommended = recommended;
    i.skipped = skipped;
    if (skipped) {
        i.skippedRu = "занято";
    }
    i.paths = {"~/" + i.id};
    return i;
}

// The windows an advice opens, recorded.
struct RecordingWindows final : MaintenanceWindows {
    std::vector<std::optional<CleanupSuggestion>> cleanups;
    std::vector<std::optional<std::string>> disks;
    std::vector<std::optional<std::string>> uninstalls;
    void openCleanup(const std::optional<CleanupSuggestion>& r) override { cleanups.push_back(r); }
    void openDiskUsage(const std::optional<std::string>& v) override { disks.push_back(v); }
    void openUninstall(const std::optional<std::string>& p) override { uninstalls.push_back(p); }
};

inline DiskUsage::Volume volume(std::string path, std::string name, bool startup = false) {
    return {std::move(path), std::move(name), 500 * GiB, 120 * GiB, 0, startup, startup, "ext4"};
}

inline DiskUsage::Node node(std::string path, int64_t bytes, std::vector<DiskUsage::Node> children = {}) {
    DiskUsage::Node n;
    // Name is the part after the last '/': "/data/a" gives "a". With no '/', npos + 1 wraps to 0
    // and the whole path is the name.
    n.name = path.substr(path.rfind('/') + 1);
    n.path = std::move(path);
    n.bytes = bytes;
    n.children = std::move(children);
    return n;
}

inline DiskUsage::Node locked(std::string path, DiskUsage::Lock lock) {
    auto n = node(std::move(path), 0);
    n.lock = lock;
    return n;
}

} // namespace welmo::testing_maintenance
