#include "core/disk/DiskUsage.hpp"

#include "core/common/PathText.hpp"

namespace welmo::DiskUsage {

namespace {

using welmo::json::DecodeError;
using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;
using welmo::json::Value;

constexpr std::pair<Safety, std::string_view> kSafeties[] = {
    {Safety::safe, "safe"}, {Safety::review, "review"}, {Safety::keep, "keep"}};
constexpr std::pair<Lock, std::string_view> kLocks[] = {{Lock::privacy, "privacy"},
                                                        {Lock::noAccess, "noAccess"}};
constexpr std::pair<Action::Case, const char*> kActionCases[] = {{Action::Case::cleanup, "cleanup"},
                                                                 {Action::Case::uninstall, "uninstall"},
                                                                 {Action::Case::reveal, "reveal"},
                                                                 {Action::Case::settings, "settings"},
                                                                 {Action::Case::none, "none"}};

template <class E, size_t N>
E fromText(const std::string& t, const std::pair<E, std::string_view> (&table)[N]) {
    for (const auto& [e, name] : table) {
        if (name == t) {
            return e;
        }
    }
    throw DecodeError("unknown value \"" + t + "\"");
}

} // namespace

std::string_view text(Safety safety) {
    return kSafeties[size_t(safety)].second;
}

std::string_view text(Lock lock) {
    return kLocks[size_t(lock)].second;
}

void to_json(Value& j, const Safety& s) {
    j = std::string(text(s));
}

void from_json(const Value& j, Safety& s) {
    s = fromText(welmo::json::get<std::string>(j), kSafeties);
}

void to_json(Value& j, const Lock& l) {
    j = std::string(text(l));
}

void from_json(const Value& j, Lock& l) {
    l = fromText(welmo::json::get<std::string>(j), kLocks);
}

void to_json(Value& j, const Action& a) {
    Value inner = Value::object();
    if (a.kind != Action::Case::cleanup && a.kind != Action::Case::none) {
        inner["_0"] = a.value;
    }
    j = Value::object();
    j[kActionCases[size_t(a.kind)].second] = std::move(inner);
}

// Keys other than the five case names are ignored; exactly one case must remain.
void from_json(const Value& j, Action& a) {
    const Value* inner = nullptr;
    int found = 0;
    for (const auto& [c, name] : kActionCases) {
        if (auto it = j.find(name); it != j.end()) {
            ++found;
            a.kind = c;
            inner = &*it;
        }
    }
    if (found != 1) {
        throw DecodeError("Invalid number of keys found, expected one.");
    }
    if (!inner->is_object()) {
        throw DecodeError("expected an object");
    }
    a.value = a.kind == Action::Case::cleanup || a.kind == Action::Case::none
                  ? std::string()
                  : required<std::string>(*inner, "_0");
}

void to_json(Value& j, const Kind& k) {
    j = Value::object();
    put(j, "safety", k.safety);
    put(j, "what", k.what);
    put(j, "whatRu", k.whatRu);
    put(j, "how", k.how);
    put(j, "howRu", k.howRu);
    put(j, "action", k.action);
}

void from_json(const Value& j, Kind& k) {
    k.safety = fromText(required<std::string>(j, "safety"), kSafeties);
    k.what = required<std::string>(j, "what");
    k.whatRu = required<std::string>(j, "whatRu");
    k.how = required<std::string>(j, "how");
    k.howRu = required<std::string>(j, "howRu");
    k.action = required<Action>(j, "action");
}

void to_json(Value& j, const Node& n) {
    j = Value::object();
    put(j, "name", n.name);
    put(j, "path", n.path);
    put(j, "bytes", n.bytes);
    put(j, "files", n.files);
    put(j, "children", n.children);
    put(j, "lock", n.lock);
    put(j, "isFolder", n.isFolder);
    put(j, "recentBytes", n.recentBytes);
}

void from_json(const Value& j, Node& n) {
    n.name = required<std::string>(j, "name");
    n.path = required<std::string>(j, "path");
    n.bytes = required<int64_t>(j, "bytes");
    n.files = required<int64_t>(j, "files");
    n.children = required<std::vector<Node>>(j, "children");
    if (auto lock = optional<std::string>(j, "lock")) {
        n.lock = fromText(*lock, kLocks);
    }
    n.isFolder = required<bool>(j, "isFolder");
    n.recentBytes = required<int64_t>(j, "recentBytes");
}

void to_json(Value& j, const BigFile& f) {
    j = Value::object();
    put(j, "path", f.path);
    put(j, "bytes", f.bytes);
    put(j, "modified", f.modified);
}

void from_json(const Value& j, BigFile& f) {
    f.path = required<std::string>(j, "path");
    f.bytes = required<int64_t>(j, "bytes");
    f.modified = optional<welmo::Date>(j, "modified");
}

void to_json(Value& j, const Advice& a) {
    j = Value::object();
    put(j, "path", a.path);
    put(j, "name", a.name);
    put(j, "bytes", a.bytes);
    put(j, "kind", a.kind);
}

void from_json(const Value& j, Advice& a) {
    a.path = required<std::string>(j, "path");
    a.name = required<std::string>(j, "name");
    a.bytes = required<int64_t>(j, "bytes");
    a.kind = required<Kind>(j, "kind");
}

void to_json(Value& j, const Change& c) {
    j = Value::object();
    put(j, "path", c.path);
    put(j, "name", c.name);
    put(j, "bytes", c.bytes);
}

void from_json(const Value& j, Change& c) {
    c.path = required<std::string>(j, "path");
    c.name = required<std::string>(j, "name");
    c.bytes = required<int64_t>(j, "bytes");
}

void to_json(Value& j, const Volume& v) {
    j = Value::object();
    put(j, "path", v.path);
    put(j, "name", v.name);
    put(j, "totalBytes", v.totalBytes);
    put(j, "freeBytes", v.freeBytes);
    put(j, "purgeableBytes", v.purgeableBytes);
    put(j, "isStartup", v.isStartup);
    put(j, "isInternal", v.isInternal);
    put(j, "format", v.format);
}

void from_json(const Value& j, Volume& v) {
    v.path = required<std::string>(j, "path");
    v.name = required<std::string>(j, "name");
    v.totalBytes = required<int64_t>(j, "totalBytes");
    v.freeBytes = required<int64_t>(j, "freeBytes");
    v.purgeableBytes = required<int64_t>(j, "purgeableBytes");
    v.isStartup = required<bool>(j, "isStartup");
    v.isInternal = required<bool>(j, "isInternal");
    v.format = required<std::string>(j, "format");
}

void to_json(Value& j, const Report& r) {
    j = Value::object();
    put(j, "volume", r.volume);
    put(j, "root", r.root);
    put(j, "bigFiles", r.bigFiles);
    put(j, "advice", r.advice);
    put(j, "skipped", r.skipped);
    put(j, "fullDiskAccess", r.fullDiskAccess);
    put(j, "date", r.date);
    put(j, "seconds", r.seconds);
    put(j, "complete", r.complete);
    put(j, "recent", r.recent);
    put(j, "recentSince", r.recentSince);
    put(j, "accessKey", r.accessKey);
}

void from_json(const Value& j, Report& r) {
    r.volume = required<Volume>(j, "volume");
    r.root = required<Node>(j, "root");
    r.bigFiles = required<std::vector<BigFile>>(j, "bigFiles");
    r.advice = required<std::vector<Advice>>(j, "advice");
    r.skipped = required<std::vector<Node>>(j, "skipped");
    r.fullDiskAccess = required<bool>(j, "fullDiskAccess");
    r.date = required<welmo::Date>(j, "date");
    r.seconds = required<double>(j, "seconds");
    r.complete = required<bool>(j, "complete");
    r.recent = required<std::vector<Change>>(j, "recent");
    r.recentSince = optional<welmo::Date>(j, "recentSince");
    r.accessKey = required<std::string>(j, "accessKey");
}

const Node* Node::find(std::string_view p) const {
    if (path == p) {
        return this;
    }
    for (const auto& child : children) {
        if (welmo::isWithin(p, child.path)) {
            if (const Node* found = child.find(p)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool Node::replace(const Node& node) {
    if (path == node.path) {
        *this = node;
        return true;
    }
    for (auto& child : children) {
        if (!welmo::isWithin(node.path, child.path)) {
            continue;
        }
        int64_t oldBytes = child.bytes;
        int64_t oldRecent = child.recentBytes;
        if (child.replace(node)) {
            bytes += child.bytes - oldBytes;
            recentBytes += child.recentBytes - oldRecent;
            sortLargestFirst(children); // `child` may move; it is not used after this
            return true;
        }
    }
    return false;
}

} // namespace welmo::DiskUsage

namespace welmo::DiskHistory {

void to_json(welmo::json::Value& j, const FreePoint& p) {
    j = welmo::json::Value::object();
    welmo::json::put(j, "date", p.date);
    welmo::json::put(j, "path", p.path);
    welmo::json::put(j, "free", p.free);
}

void from_json(const welmo::json::Value& j, FreePoint& p) {
    p.date = welmo::json::required<welmo::Date>(j, "date");
    p.path = welmo::json::required<std::string>(j, "path");
    p.free = welmo::json::required<int64_t>(j, "free");
}

} // namespace welmo::DiskHistory
