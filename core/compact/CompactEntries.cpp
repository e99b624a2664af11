/*
 * Builds one compact map each for cleanup items, installed apps, their leftovers and action-log
 * entries. Sizes are in GB or MB with one decimal, and a size that was not measured becomes null
 * or a text.
 */
#include "core/compact/CompactEntries.hpp"

#include "core/common/Numbers.hpp"

namespace welmo::Compact {

namespace {
// More paths than this are summed up in one closing text.
constexpr size_t kListedPaths = 5;
} // namespace

Value cleanupItem(const Cleanup::Item& c) {
    Value m = Value::object();
    m["id"] = c.id;
    m["title"] = c.title;
    m["removal"] = std::string(Cleanup::text(c.removal));
    m["after"] = c.after;
    m["recommended"] = c.recommended;
    // "paths" is the full count; "path_list" below shows at most kListedPaths of them.
    m["paths"] = int64_t(c.paths.size());
    m["size_gb"] = c.bytes ? gb(*c.bytes) : Value(nullptr);
    Value list = Value::array();
    // Exactly kListedPaths paths are all listed. Eight paths give the first five plus "… 3 more".
    if (c.paths.size() <= kListedPaths) {
        for (const auto& p : c.paths) {
            list.push_back(p);
        }
    } else {
        for (size_t i = 0; i < kListedPaths; ++i) {
            list.push_back(c.paths[i]);
        }
        list.push_back("\u2026 " + welmo::formatInteger(int64_t(c.paths.size() - kListedPaths)) + " more");
    }
    m["path_list"] = std::move(list);
    if (c.skipped) {
        m["skipped"] = *c.skipped;
    }
    return m;
}

Value app(const Uninstall::App& u) {
    Value m = Value::object();
    m["name"] = u.name;
    m["path"] = u.path;
    m["running"] = u.running;
    m["size_gb"] = u.bytes ? gb(*u.bytes) : Value(nullptr);
    if (u.bundleID) {
        m["bundle_id"] = *u.bundleID;
    }
    if (u.version) {
        m["version"] = *u.version;
    }
    m["last_used"] = u.lastUsed ? Value(welmo::iso8601(*u.lastUsed)) : Value(nullptr);
    return m;
}

Value leftover(const Uninstall::Leftover& o) {
    Value m = Value::object();
    m["path"] = o.path;
    m["folder"] = o.folder;
    // Preselected only for leftovers that were not found by name alone.
    m["preselected"] = !o.byName;
    // A missing size is reported as a text rather than null.
    m["size_mb"] = o.bytes ? mb(double(*o.bytes)) : Value("sandbox data, not measured");
    return m;
}

Value action(const WelmoStore::Action& e) {
    Value m = Value::object();
    m["time"] = welmo::iso8601(e.date);
    m["actor"] = e.actor;
    m["kind"] = e.kind;
    m["pid"] = e.pid;
    m["name"] = e.name;
    m["detail"] = e.detail;
    return m;
}

} // namespace welmo::Compact
