#pragma once
// The disk history in the store's "disk-history" folder: size snapshots of complete scans per
// volume (what grew) and hourly free-space points of every volume (how free space changed).

#include "core/common/Date.hpp"
#include "core/disk/DiskAdvice.hpp"
#include "core/disk/DiskUsage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace welmo::DiskHistory {

struct Snapshot {
    welmo::Date date;
    std::string accessKey;
    DiskUsage::Sizes sizes;
    bool operator==(const Snapshot&) const = default;
};
WELMO_RECORD(Snapshot);

// "startup.json" for "/", else the path with every "/" as "_" and ".json".
std::string snapshotFileName(const std::string& volumePath);
// The folder of the history files inside the store.
std::string folder();

// In file order; empty when the file is missing, unreadable or does not decode.
std::vector<Snapshot> loadSnapshots(const std::string& volumePath);
// Stores the sizes of a complete scan: one snapshot per day and access key, 31 days, at most 40.
void saveSnapshot(const DiskUsage::Report& report, welmo::Date now);

// Folders without a lock of at least `minimum` bytes, down to `maxDepth` below the root.
DiskUsage::Sizes sizes(const DiskUsage::Node& root, int64_t minimum, int maxDepth);

// The snapshot with this access key, at least 20 hours old, closest to a week before now.
std::optional<Snapshot> baseline(const std::string& volumePath, const std::string& accessKey,
                                 welmo::Date now);

// Appends (now, path, free) for each volume whose newest point is an hour old or more; keeps 30 days.
void recordFree(const std::vector<std::pair<std::string, int64_t>>& points, welmo::Date now);

struct FreeChange {
    int64_t bytes;     // positive when space was freed
    welmo::Date since; // the point compared with
};
// Current free bytes minus those of the point older than an hour closest to `days` ago.
std::optional<FreeChange> freeChange(const std::string& volumePath, int64_t freeBytes, welmo::Date now,
                                     double days);

} // namespace welmo::DiskHistory
