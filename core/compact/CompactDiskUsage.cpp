#include "core/compact/CompactDiskUsage.hpp"

#include "core/disk/DiskHistory.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/PathKinds.hpp"

namespace welmo::Compact {

namespace {

constexpr int64_t kLargeRoot = 20971519999;
constexpr int64_t kSmallestFloor = 104857600; // 100 MiB
constexpr size_t kLargestFiles = 25;

std::string safetyText(DiskUsage::Safety s) {
    return std::string(DiskUsage::text(s));
}

Value volumeMap(const DiskUsage::Volume& v) {
    Value m = Value::object();
    m["name"] = v.name;
    m["path"] = v.path;
    m["startup"] = v.isStartup;
    m["external"] = !v.isInternal;
    m["total_gb"] = gb(v.totalBytes);
    m["used_gb"] = gb(v.usedBytes());
    m["free_gb"] = gb(v.freeBytes);
    m["purgeable_gb"] = gb(v.purgeableBytes);
    m["format"] = v.format;
    return m;
}

// What every listed folder or file shows: where, how large, and what kind of place it is.
Value located(const std::string& path, int64_t bytes, const DiskUsage::Kind& k) {
    Value m = Value::object();
    m["path"] = path;
    m["size_gb"] = gb(bytes);
    m["safety"] = safetyText(k.safety);
    m["what"] = k.what;
    return m;
}

Value adviceMap(const DiskUsage::Advice& a) {
    Value m = located(a.path, a.bytes, a.kind);
    m["how"] = a.kind.how;
    return m;
}

Value safetyLegend() {
    Value m = Value::object();
    m["safe"] = "regenerates or is junk: can simply be removed (Free up space, Trash, build folders)";
    m["review"] = "the owner's files, apps and backups: only the owner decides";
    m["keep"] =
        "system, app data, libraries, cloud and backups: never delete by hand; use the way given in how";
    return m;
}

} // namespace

int64_t sizeFloor(int64_t rootBytes) {
    return rootBytes > kLargeRoot ? rootBytes / 200 : kSmallestFloor;
}

Value node(const DiskUsage::Node& n, int level, int64_t floor, int depth, const std::string& home) {
    Value m = located(n.path, n.bytes, DiskUsage::kind(n.path, home));
    if (n.lock) {
        m["size_gb"] = nullptr;
        m["not_counted"] =
            *n.lock == DiskUsage::Lock::privacy ? "macOS asks the owner first" : "needs Full Disk Access";
    }
    if (level < depth) {
        Value children = Value::array();
        for (const auto& child : n.children) {
            if (child.bytes >= floor || (child.lock && level == 0)) {
                children.push_back(node(child, level + 1, floor, depth, home));
            }
        }
        if (!children.empty()) {
            m["children"] = std::move(children);
        }
    }
    return m;
}

Value bigFile(const DiskUsage::BigFile& f, const std::string& home) {
    Value m = located(f.path, f.bytes, DiskUsage::kind(f.path, home));
    m["modified"] = f.modified ? Value(welmo::iso8601(*f.modified)) : Value(nullptr);
    return m;
}

Value change(const DiskUsage::Change& c, const std::string& home) {
    auto k = DiskUsage::kind(c.path, home);
    Value m = located(c.path, c.bytes, k);
    m["how"] = k.how;
    return m;
}

Value diskUsage(const DiskUsage::Report& r, int depth) {
    return diskUsage(r, depth, DiskUsage::homePath(), freeSpaceHistory(), welmo::Clock::now());
}

Value diskUsage(const DiskUsage::Report& r, int depth, const std::string& home,
                const FreeChangeLookup& freeChange, welmo::Date now) {
    const int64_t floor = sizeFloor(r.root.bytes);

    Value advice = Value::array();
    int64_t totals[3] = {0, 0, 0};
    for (const auto& a : r.advice) {
        advice.push_back(adviceMap(a));
        totals[size_t(a.kind.safety)] += a.bytes;
    }
    Value totalsMap = Value::object();
    for (auto s : {DiskUsage::Safety::safe, DiskUsage::Safety::review, DiskUsage::Safety::keep}) {
        totalsMap[safetyText(s) + "_gb"] = gb(totals[size_t(s)]);
    }

    Value files = Value::array();
    for (size_t i = 0; i < r.bigFiles.size() && i < kLargestFiles; ++i) {
        files.push_back(bigFile(r.bigFiles[i], home));
    }
    Value grew = Value::array();
    for (const auto& c : r.recent) {
        grew.push_back(change(c, home));
    }
    Value notCounted = Value::array();
    for (const auto& s : r.skipped) {
        notCounted.push_back(s.path);
    }

    Value m = Value::object();
    m["volume"] = volumeMap(r.volume);
    m["scanned"] = node(r.root, 0, floor, depth, home);
    m["largest_files"] = std::move(files);
    m["advice"] = std::move(advice);
    m["advice_totals_may_overlap"] = std::move(totalsMap);
    m["grew_recently"] = std::move(grew);
    m["grew_recently_basis"] =
        r.recentSince
            ? "grown since the scan of " + welmo::iso8601(*r.recentSince)
            : std::string(
                  "files created or changed in the last 7 days (no earlier scan to compare with yet)");
    m["not_counted"] = std::move(notCounted);
    m["full_disk_access"] = r.fullDiskAccess;
    m["complete"] = r.complete;
    m["seconds"] = truncated(r.seconds);
    m["scanned_at"] = welmo::iso8601(r.date);
    m["safety_legend"] = safetyLegend();
    if (freeChange) {
        if (auto c = freeChange(r.volume.path, r.volume.freeBytes, now, 7)) {
            m["free_change_gb"] = gb(c->bytes);
            m["free_change_since"] = welmo::iso8601(c->since);
        }
    }
    return m;
}

FreeChangeLookup freeSpaceHistory() {
    return [](const std::string& path, int64_t freeBytes, welmo::Date now,
              double days) -> std::optional<FreeChange> {
        if (auto c = DiskHistory::freeChange(path, freeBytes, now, days)) {
            return FreeChange{c->bytes, c->since};
        }
        return std::nullopt;
    };
}

} // namespace welmo::Compact
