#include "core/store/WelmoStore.hpp"

#include "core/common/Numbers.hpp"
#include "platform/Folders.hpp"

#include <mutex>

namespace WelmoStore {

namespace {
std::mutex gDirMutex;
std::optional<std::string> gDirectory;

const char* kActions = "actions.jsonl";
const char* kLineage = "lineage.json";
const char* kConsent = "cleanup-user-folders";
} // namespace

const std::string& directory() {
    std::lock_guard lock(gDirMutex);
    if (!gDirectory) {
        gDirectory = platform::joinPath(platform::folders().applicationSupport(), "TovikWelmo");
    }
    return *gDirectory;
}

void setDirectory(std::string p) {
    std::lock_guard lock(gDirMutex);
    gDirectory = std::move(p);
}

std::string path(const std::string& name) {
    return platform::joinPath(directory(), name);
}

bool writeBytes(const std::string& file, std::string_view bytes) {
    // The store folder and every folder below it are private to the owner.
    platform::createDirectories(directory(), 0700);
    if (!platform::createDirectories(platform::parentPath(file), 0700)) {
        return false;
    }
    return platform::writeFileAtomically(file, bytes, 0600);
}

std::string Action::id() const {
    return welmo::formatShortestWithPoint(welmo::secondsSince1970(date)) + "-" + welmo::formatInteger(pid);
}

void to_json(welmo::json::Value& j, const Action& a) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "date", a.date);
    put(j, "actor", a.actor);
    put(j, "kind", a.kind);
    put(j, "pid", a.pid);
    put(j, "name", a.name);
    put(j, "detail", a.detail);
}

void from_json(const welmo::json::Value& j, Action& a) {
    using welmo::json::required;
    a.date = required<welmo::Date>(j, "date");
    a.actor = required<std::string>(j, "actor");
    a.kind = required<std::string>(j, "kind");
    a.pid = required<int32_t>(j, "pid");
    a.name = required<std::string>(j, "name");
    a.detail = required<std::string>(j, "detail");
}

void appendAction(const Action& action) {
    auto line = encode(action);
    if (!line) {
        return;
    }
    platform::createDirectories(directory(), 0700);
    platform::appendLine(path(kActions), *line + "\n", 0600);
}

std::vector<Action> readActions(size_t limit) {
    std::vector<Action> out;
    if (limit == 0) {
        return out;
    }
    auto text = platform::readFile(path(kActions));
    if (!text) {
        return out;
    }
    // Walk back from the end: only the last `limit` non-empty lines are decoded.
    std::vector<std::string_view> lines;
    std::string_view all(*text);
    size_t end = all.size();
    while (end > 0 && lines.size() < limit) {
        size_t nl = all.rfind('\n', end - 1);
        size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        if (end > begin) {
            lines.push_back(all.substr(begin, end - begin));
        }
        if (nl == std::string_view::npos) {
            break;
        }
        end = nl;
    }
    for (auto line : lines) {
        if (auto a = decode<Action>(line)) {
            out.push_back(std::move(*a));
        }
    }
    return out;
}

void to_json(welmo::json::Value& j, const HungMark& m) {
    j = welmo::json::Value::object();
    welmo::json::put(j, "name", m.name);
    welmo::json::put(j, "since", m.since);
}

void from_json(const welmo::json::Value& j, HungMark& m) {
    m.name = welmo::json::required<std::string>(j, "name");
    m.since = welmo::json::required<welmo::Date>(j, "since");
}

void writeLineage(const Lineage& lineage) {
    std::string file = path(kLineage);
    if (lineage.empty() && !platform::pathExists(file)) {
        return;
    }
    saveJSON(lineage, file);
}

Lineage readLineage() {
    return load<Lineage>(path(kLineage)).value_or(Lineage{});
}

bool userFoldersAllowed() {
    return platform::pathExists(path(kConsent));
}

void setUserFoldersAllowed(bool allowed) {
    if (allowed) {
        saveJSON(welmo::Clock::now(), path(kConsent));
    } else {
        platform::removePath(path(kConsent));
    }
}

} // namespace WelmoStore
