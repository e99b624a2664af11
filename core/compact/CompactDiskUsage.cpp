/*
 * Turns a disk scan report into the compact JSON map AI tools read. Every listed folder, file and
 * change goes through located, which adds its size in GB and its kind as given by DiskUsage::kind.
 * node walks the folder tree down to the requested depth and drops children below a size floor.
 * The short diskUsage overload supplies the home folder, the disk-history lookup and the current
 * time to the full one. Paths that are not UTF-8 also carry their exact bytes in base64.
 */
#include "core/compact/CompactDiskUsage.hpp"

#include "core/common/Base64.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/DiskHistory.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/PathKinds.hpp"

namespace welmo::Compact {

namespace {

constexpr int64_t kLargeRoot = 20971519999;
constexpr int64_t kSmallestFloor = 104857600; // 100 MiB
constexpr size_t kLargestFiles = 25;

// A path under `key`. JSON carries only UTF-8 text, so a path that is not UTF-8 comes out changed
// there; its exact bytes then go beside it in base64 under `key` + "_base64", for a tool that
// acts on the file.
void putPath(Value& m, const std::string& key, const std::string& path) {
    // The plain key is always written. The base64 twin is added only for a path that is not UTF-8.
    m[key] = path;
    if (!isUTF8(path)) {
        m[key + "_base64"] = welmo::base64Encoded(welmo::bytesOf(path));
    }
}

// A list of paths under `key`; when one of them is not UTF-8, `key` + "_base64" lists the exact
// bytes of each such path in base64 at the same place, null for the others.
void putPaths(Value& m, const std::string& key, const std::vector<std::string>& paths) {
    // The two arrays grow in step, so index i of the "_base64" list belongs to path i. The base64
    // list is left out entirely when every path is UTF-8.
    Value texts = Value::array();
    Value exact = Value::array();
    bool needed = false;
    for (const auto& path : paths) {
        texts.push_back(path);
        if (isUTF8(path)) {
            exact.push_back(nullptr);
        } else {
            exact.push_back(welmo::base64Encoded(welmo::bytesOf(path)));
            needed = true;
        }
    }
    m[key] = std::move(texts);
    if (needed) {
        m[key + "_base64"] = std::move(exact);
    }
}

Value uncountedMap(const DiskUsage::Uncounted& u) {
    Value m = Value::object();
    m["path_too_long"] = u.longPaths;
    m["unreadable"] = u.unreadable;
    putPaths(m, "in_folders", u.folders);
    m["about"] = "entries the scan met but could not count: paths of 4,096 bytes or more, which no "
                 "call can name, and entries whose facts could not be read; a folder among them counts "
                 "as one entry and nothing below it was counted";
    return m;
}

std::string safetyText(DiskUsage::Safety s) {
    return std::string(DiskUsage::text(s));
}

Value volumeMap(const DiskUsage::Volume& v) {
    Value m = Value::object();
    m["name"] = v.name;
    putPath(m, "path", v.path);
    m["startup"] = v.isStartup;
    // Written as the negation of isInternal, so a volume the scan does not call internal shows as
    // external.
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
    putPath(m, "path", path);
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

// Above kLargeRoot the floor is 0.5 % of the root (bytes / 200); otherwise it is the fixed 100
// MiB. For example, a 40,000,000,000-byte root gives a 200,000,000-byte floor.
int64_t sizeFloor(int64_t rootBytes) {
    return rootBytes > kLargeRoot ? rootBytes / 200 : kSmallestFloor;
}

// level is the depth of n, starting at 0 for the root. The recursion stops once level reaches
// depth, so depth 0 shows the root without children. The "children" key is left out when no child
// qualifies.
Value node(const DiskUsage::Node& n, int level, int64_t floor, int depth, const std::string& home) {
    Value m = located(n.path, n.bytes, DiskUsage::kind(n.path, home));
    // A locked folder's size could not be counted, so size_gb is null and not_counted names the
    // reason. A privacy lock and any other lock give different texts.
    if (n.lock) {
        m["size_gb"] = nullptr;
        m["not_counted"] =
            *n.lock == DiskUsage::Lock::privacy ? "macOS asks the owner first" : "needs Full Disk Access";
    }
    if (level < depth) {
        Value children = Value::array();
        for (const auto& child : n.children) {
            // Children of the root that are locked are kept even below the floor, so the owner
            // still sees which top-level folders went unmeasured. Deeper locked folders need the
            // floor like any other.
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
        // Indexes by the safety's numeric value; the loop below reads only safe, review and keep.
        // Each advice's bytes are simply added to its safety, so nested advice paths count more
        // than once, as the key name admits.
        totals[size_t(a.kind.safety)] += a.bytes;
    }
    Value totalsMap = Value::object();
    for (auto s : {DiskUsage::Safety::safe, DiskUsage::Safety::review, DiskUsage::Safety::keep}) {
        totalsMap[safetyText(s) + "_gb"] = gb(totals[size_t(s)]);
    }

    Value files = Value::array();
    // Only the first kLargestFiles entries, in the report's order.
    for (size_t i = 0; i < r.bigFiles.size() && i < kLargestFiles; ++i) {
        files.push_back(bigFile(r.bigFiles[i], home));
    }
    Value grew = Value::array();
    for (const auto& c : r.recent) {
        grew.push_back(change(c, home));
    }
    std::vector<std::string> notCounted;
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
    putPaths(m, "not_counted", notCounted);
    if (r.uncounted) {
        m["not_counted_entries"] = uncountedMap(*r.uncounted);
    }
    m["full_disk_access"] = r.fullDiskAccess;
    m["complete"] = r.complete;
    m["seconds"] = truncated(r.seconds);
    m["scanned_at"] = welmo::iso8601(r.date);
    m["safety_legend"] = safetyLegend();
    // The free-space change appears only when a lookup is given and it returns a value; the lookup
    // is asked about the last 7 days.
    if (freeChange) {
        if (auto c = freeChange(r.volume.path, r.volume.freeBytes, now, 7)) {
            m["free_change_gb"] = gb(c->bytes);
            m["free_change_since"] = welmo::iso8601(c->since);
        }
    }
    return m;
}

// Adapts DiskHistory::freeChange to the FreeChangeLookup shape, copying its bytes and date into a
// FreeChange.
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
