/*
 * Keeps per-volume size snapshots and free-space points as JSON arrays in the store's disk-history
 * folder, and picks earlier entries to compare against. Each save reads the old file, drops
 * entries that the new ones replace or that have aged out, appends, and writes the whole array
 * back. A file that exists but does not decode is renamed aside, with a logged reason, rather than
 * overwritten. baseline and freeChange keep one volume's entries and choose the one whose date is
 * closest to a target time before now.
 */
#include "core/disk/DiskHistory.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Log.hpp"
#include "core/common/Numbers.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace welmo::DiskHistory {

namespace {

constexpr int64_t kSnapshotMinimum = 52428800; // 50 MiB
constexpr int kSnapshotDepth = 10;
constexpr double kSnapshotAge = 2678400; // 31 days
constexpr size_t kMostSnapshots = 40;
// baseline ignores snapshots younger than 20 hours, then prefers the one nearest to a week before
// now.
constexpr double kBaselineAge = 72000;     // 20 hours
constexpr double kBaselineTarget = 604800; // 7 days
// At most one free point per volume per hour is recorded, and freeChange only compares with points
// more than an hour old.
constexpr double kFreeInterval = 3600;
constexpr double kFreeAge = 2592000; // 30 days
constexpr const char* kFreeFile = "free.json";
// Forty snapshots of a large disk's folder sizes; far above that only a damaged file.
constexpr size_t kSnapshotFileLimit = size_t(64) << 20;

std::string filePath(const std::string& name) {
    return platform::joinPath(folder(), name);
}

// A history file as read for a change: its entries, and when it holds something that does not
// decode, why, so that the change does not drop it unseen.
template <class T> struct Loaded {
    std::vector<T> entries;
    std::optional<std::string> problem;
};

// A missing file gives no entries and no problem, so the first save starts a new history. A file
// over the limit, or one readBytes cannot read, gets a problem. The whole array is decoded first;
// only when that fails is it parsed again element by element.
template <class T> Loaded<T> loadForChange(const std::string& file, size_t limit) {
    Loaded<T> out;
    if (!platform::pathExists(file)) {
        return out;
    }
    auto bytes = WelmoStore::readBytes(file, limit);
    if (!bytes) {
        out.problem = "it cannot be read as a store file";
        return out;
    }
    if (auto all = WelmoStore::decode<std::vector<T>>(*bytes)) {
        out.entries = std::move(*all);
        return out;
    }
    // Name the first entry that does not decode, so the owner can tell damage from a format change.
    auto value = welmo::json::parse(*bytes);
    if (!value || !value->is_array()) {
        out.problem = "it is not a JSON array";
        return out;
    }
    size_t index = 0;
    // Indices count from zero: a failure at the fourth of ten elements reads "entry 3 of 10 does
    // not decode (...)".
    for (const auto& element : *value) {
        try {
            (void)welmo::json::get<T>(element);
        } catch (const std::exception& e) {
            out.problem = "entry " + welmo::formatInteger(int64_t(index)) + " of " +
                          welmo::formatInteger(int64_t(value->size())) + " does not decode (" + e.what() +
                          ")";
            return out;
        }
        ++index;
    }
    // Every element decoded alone, yet the array did not decode as a whole.
    out.problem = "it does not decode";
    return out;
}

// The history rule replaces an undecodable file with the new entries alone. Keep the old file
// beside it and say so, so that one bad entry does not lose the history unseen.
template <class T> void setAside(const std::string& file, const Loaded<T>& loaded) {
    if (!loaded.problem) {
        return;
    }
    std::string kept = file + ".damaged";
    std::error_code ec;
    // The error_code form reports a rename failure in ec instead of throwing, and the warning says
    // whether the old file was kept.
    std::filesystem::rename(file, kept, ec);
    welmo::log::warning(
        "disk history: " + file + " was dropped because " + *loaded.problem +
        (ec ? "; it could not be kept aside (" + ec.message() + ")" : "; the old file is kept as " + kept));
}

// Compares calendar days in local time, so scans a few minutes apart on either side of local
// midnight fall on different days. If either conversion fails, the dates count as different days
// and the earlier snapshot is kept.
bool sameDay(welmo::Date a, welmo::Date b) {
    time_t ta = welmo::Clock::to_time_t(a);
    time_t tb = welmo::Clock::to_time_t(b);
    std::tm la{}, lb{};
    if (!localtime_r(&ta, &la) || !localtime_r(&tb, &lb)) {
        return false;
    }
    return la.tm_year == lb.tm_year && la.tm_mon == lb.tm_mon && la.tm_mday == lb.tm_mday;
}

// A locked folder or one below the minimum is left out together with its subtree. Depth is 0 at
// the root, so maxDepth 10 records eleven levels.
void collect(const DiskUsage::Node& n, int depth, int64_t minimum, int maxDepth, DiskUsage::Sizes& out) {
    if (n.lock || n.bytes < minimum) {
        return;
    }
    out[n.path] = n.bytes;
    if (depth < maxDepth) {
        for (const auto& child : n.children) {
            collect(child, depth + 1, minimum, maxDepth, out);
        }
    }
}

// The entry whose date is closest to the target; the earlier one in the list on a tie.
template <class T> const T* closest(const std::vector<const T*>& candidates, welmo::Date target) {
    // Returns null for an empty candidate list, which the callers turn into nullopt.
    const T* best = nullptr;
    double bestDistance = 0;
    for (const T* c : candidates) {
        double distance = std::fabs(welmo::secondsBetween(target, c->date));
        if (!best || distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

welmo::Date secondsBefore(welmo::Date now, double seconds) {
    // Non-finite seconds become zero and others are clamped to ±1e11 before the conversion, so a
    // huge or NaN `days` passed to freeChange cannot overflow the clock's duration.
    seconds = std::isfinite(seconds) ? std::clamp(seconds, -1e11, 1e11) : 0; // within the clock's range
    return now - std::chrono::duration_cast<welmo::Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

WELMO_FIELDS(Snapshot, WELMO_FIELD(date), WELMO_FIELD(accessKey), WELMO_FIELD(sizes))

std::string folder() {
    return WelmoStore::path("disk-history");
}

// Example: "/Volumes/Data" gives "_Volumes_Data.json".
std::string snapshotFileName(const std::string& volumePath) {
    if (volumePath == "/") {
        return "startup.json";
    }
    std::string name = volumePath;
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".json";
}

std::vector<Snapshot> loadSnapshots(const std::string& volumePath) {
    // Reads with the same size cap that saveSnapshot uses.
    return WelmoStore::load<std::vector<Snapshot>>(filePath(snapshotFileName(volumePath)), kSnapshotFileLimit)
        .value_or(std::vector<Snapshot>{});
}

DiskUsage::Sizes sizes(const DiskUsage::Node& root, int64_t minimum, int maxDepth) {
    DiskUsage::Sizes out;
    collect(root, 0, minimum, maxDepth, out);
    return out;
}

void saveSnapshot(const DiskUsage::Report& report, welmo::Date now) {
    const std::string file = filePath(snapshotFileName(report.volume.path));
    auto loaded = loadForChange<Snapshot>(file, kSnapshotFileLimit);
    std::vector<Snapshot> kept;
    for (auto& s : loaded.entries) {
        // A later complete scan of the same day and permissions replaces the earlier one.
        if (!(s.accessKey == report.accessKey && sameDay(s.date, now))) {
            kept.push_back(std::move(s));
        }
    }
    // The new snapshot goes last, so the file stays oldest first as long as saves arrive in time
    // order; the trim below drops from the front on that basis.
    kept.push_back({now, report.accessKey, sizes(report.root, kSnapshotMinimum, kSnapshotDepth)});
    // Snapshots 31 days old or more are dropped first; after that only the last 40 are kept.
    std::erase_if(kept,
                  [&](const Snapshot& s) { return welmo::secondsBetween(s.date, now) >= kSnapshotAge; });
    if (kept.size() > kMostSnapshots) {
        kept.erase(kept.begin(), kept.end() - kMostSnapshots);
    }
    // The damaged file has to be moved before saveJSON writes the new array to the same path.
    setAside(file, loaded);
    WelmoStore::saveJSON(kept, file);
}

std::optional<Snapshot> baseline(const std::string& volumePath, const std::string& accessKey,
                                 welmo::Date now) {
    // Example: with snapshots 1, 6 and 9 days old, the 1-day one is too young. The target is 7
    // days ago, so the distances are 1 and 2 days and the 6-day snapshot is chosen.
    auto all = loadSnapshots(volumePath);
    std::vector<const Snapshot*> candidates;
    for (const auto& s : all) {
        if (s.accessKey == accessKey && welmo::secondsBetween(s.date, now) >= kBaselineAge) {
            candidates.push_back(&s);
        }
    }
    if (const Snapshot* best = closest(candidates, secondsBefore(now, kBaselineTarget))) {
        return *best;
    }
    return std::nullopt;
}

void recordFree(const std::vector<std::pair<std::string, int64_t>>& points, welmo::Date now) {
    const std::string file = filePath(kFreeFile);
    auto loaded = loadForChange<FreePoint>(file, WelmoStore::kFileLimit);
    auto list = loaded.entries;
    for (const auto& point : points) {
        const std::string& path = point.first;
        // Searches from the end, so it finds the newest point of this path when points are
        // appended in time order. A point younger than an hour suppresses the new one; one exactly
        // an hour old does not.
        auto newest =
            std::find_if(list.rbegin(), list.rend(), [&](const FreePoint& p) { return p.path == path; });
        if (newest != list.rend() && welmo::secondsBetween(newest->date, now) < kFreeInterval) {
            continue;
        }
        list.push_back({now, path, point.second});
    }
    // Points 30 days old or more are dropped, for every volume and not only the ones passed in.
    std::erase_if(list, [&](const FreePoint& p) { return welmo::secondsBetween(p.date, now) >= kFreeAge; });
    setAside(file, loaded);
    WelmoStore::saveJSON(list, file);
}

std::optional<FreeChange> freeChange(const std::string& volumePath, int64_t freeBytes, welmo::Date now,
                                     double days) {
    // Damage in this file is not set aside here; a missing or undecodable file just gives no
    // candidates and so nullopt.
    auto all =
        WelmoStore::load<std::vector<FreePoint>>(filePath(kFreeFile)).value_or(std::vector<FreePoint>{});
    std::vector<const FreePoint*> candidates;
    for (const auto& p : all) {
        if (p.path == volumePath && welmo::secondsBetween(p.date, now) > kFreeInterval) {
            candidates.push_back(&p);
        }
    }
    // Days become seconds. Example: days 7 with points 2 and 8 days old picks the 8-day one (1 day
    // away); 50 GB free now against 40 GB then gives +10 GB.
    const FreePoint* best = closest(candidates, secondsBefore(now, days * 86400));
    if (!best) {
        return std::nullopt;
    }
    return FreeChange{freeBytes - best->free, best->date};
}

} // namespace welmo::DiskHistory
