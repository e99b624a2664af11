/*
 * Holds the raw texts of the process categories and builds process keys. It resolves an executable
 * path to its application: first an .app bundle found in the path, then, for absolute paths, the
 * desktop entries service. Bundle lookups go through a mutex-guarded cache keyed by path, which
 * also remembers misses. The last part decides which processes an AI agent may end.
 */
#include "core/monitor/ProcessRecords.hpp"

#include "core/common/Fields.hpp"
#include "platform/DesktopEntries.hpp"

#include <mutex>
#include <unordered_map>

namespace welmo {

namespace {
constexpr json::RawValue<ProcessCategory> kCategories[] = {
    {ProcessCategory::aiAgent, "ai_agent"}, {ProcessCategory::aiInfra, "ai_infra"},
    {ProcessCategory::aiTask, "ai_task"},   {ProcessCategory::userApp, "user_app"},
    {ProcessCategory::system, "system"},
};
} // namespace

// Falls back to "system" for a value outside the table.
std::string_view rawValue(ProcessCategory category) {
    return json::rawOf(kCategories, category).value_or("system");
}

std::optional<ProcessCategory> processCategory(std::string_view raw) {
    return json::fromRaw(kCategories, raw);
}

WELMO_RAW_VALUES(ProcessCategory, kCategories, "unknown category")

std::string processKey(int32_t pid, uint64_t startTime) {
    // Example: pid 123 started at 456 gives "123:456", so the same pid with another start time
    // gives another key.
    return std::to_string(pid) + ":" + std::to_string(startTime);
}

std::string processKey(const ProcessReading& reading) {
    return processKey(reading.pid, reading.startTime);
}

namespace ProcessTable {

namespace {
std::mutex gBundleMutex;
std::unordered_map<std::string, std::optional<std::string>> gBundleCache;

std::optional<std::string> findBundle(const std::string& path) {
    static constexpr std::string_view kApp = ".app";
    // The first ".app/" marks the bundle, so "/Applications/A.app/Contents/MacOS/A" gives
    // "/Applications/A.app"; an outer bundle wins over one nested in it.
    if (auto at = path.find(".app/"); at != std::string::npos) {
        return path.substr(0, at + kApp.size());
    }
    // A path that is itself the bundle is returned whole.
    if (path.size() >= kApp.size() && path.compare(path.size() - kApp.size(), kApp.size(), kApp) == 0) {
        return path;
    }
    return std::nullopt;
}
} // namespace

std::string bundleName(const std::string& bundlePath) {
    auto slash = bundlePath.rfind('/');
    std::string last = slash == std::string::npos ? bundlePath : bundlePath.substr(slash + 1);
    auto dot = last.rfind('.');
    // dot > 0 keeps a name such as ".hidden" whole, while "Foo.app" gives "Foo".
    if (dot != std::string::npos && dot > 0) {
        last.resize(dot);
    }
    return last;
}

std::optional<std::string> appBundle(const std::string& path) {
    std::lock_guard lock(gBundleMutex);
    if (auto it = gBundleCache.find(path); it != gBundleCache.end()) {
        return it->second;
    }
    // Once 20001 entries are held, the whole cache is emptied before the new one goes in.
    if (gBundleCache.size() >= 20001) {
        gBundleCache.clear();
    }
    auto bundle = findBundle(path);
    // Misses are cached too, as empty optionals.
    gBundleCache.emplace(path, bundle);
    return bundle;
}

std::optional<std::string> application(const std::string& path) {
    if (auto bundle = appBundle(path)) {
        return bundle;
    }
    // Relative or empty paths skip the desktop entries lookup.
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    if (auto app = platform::desktopEntries()->applicationOf(path)) {
        return app->path;
    }
    return std::nullopt;
}

std::string applicationName(const std::string& appPath) {
    if (auto app = platform::desktopEntries()->application(appPath)) {
        return app->name;
    }
    return bundleName(appPath);
}

std::optional<std::string> desktopID(const std::string& appPath) {
    if (auto app = platform::desktopEntries()->application(appPath)) {
        return app->id;
    }
    return std::nullopt;
}

bool isMainProgram(const std::string& path, const std::string& appPath) {
    // True for anything under the bundle's Contents/MacOS/ folder; otherwise the app's desktop
    // entry decides whether it starts this path.
    if (path.rfind(appPath + "/Contents/MacOS/", 0) == 0) {
        return true;
    }
    auto app = platform::desktopEntries()->application(appPath);
    return app && app->starts(path);
}

size_t appBundleCacheSize() {
    std::lock_guard lock(gBundleMutex);
    return gBundleCache.size();
}

} // namespace ProcessTable

bool ProcessSample::killableByAI(std::optional<int32_t> askingAgentPid) const {
    // Only AI tasks qualify: orphaned ones, or ones whose agent pid is known and equals the asking
    // agent's.
    if (category != ProcessCategory::aiTask) {
        return false;
    }
    return orphaned || (askingAgentPid && agentPid && *askingAgentPid == *agentPid);
}

WELMO_FIELDS(ProcessSample, WELMO_FIELD(pid), WELMO_FIELD(ppid), WELMO_FIELD(name), WELMO_FIELD(path),
             WELMO_FIELD(arguments), WELMO_FIELD(cpuPercent), WELMO_FIELD(memoryBytes), WELMO_FIELD(category),
             WELMO_FIELD(appName), WELMO_FIELD(bundleID), WELMO_FIELD(agentPid), WELMO_FIELD(orphaned))

WELMO_FIELDS(AppGroup, WELMO_FIELD(name), WELMO_FIELD(bundlePath), WELMO_FIELD(bundleID),
             WELMO_FIELD(mainPid), WELMO_FIELD(processCount), WELMO_FIELD(cpuPercent),
             WELMO_FIELD(memoryBytes), WELMO_FIELD(category))

} // namespace welmo
