#include "core/monitor/ProcessRecords.hpp"

#include <array>
#include <mutex>
#include <unordered_map>

namespace welmo {

namespace {
constexpr std::array<std::string_view, 5> kRaw = {"ai_agent", "ai_infra", "ai_task", "user_app", "system"};
} // namespace

std::string_view rawValue(ProcessCategory category) {
    return kRaw[static_cast<size_t>(category)];
}

std::optional<ProcessCategory> processCategory(std::string_view raw) {
    for (size_t i = 0; i < kRaw.size(); ++i) {
        if (kRaw[i] == raw) {
            return static_cast<ProcessCategory>(i);
        }
    }
    return std::nullopt;
}

std::string processKey(int32_t pid, uint64_t startTime) {
    return std::to_string(pid) + ":" + std::to_string(startTime);
}

std::string processKey(const ProcessReading& reading) {
    return processKey(reading.pid, reading.startTime);
}

namespace json {
ProcessCategory requiredCategory(const Value& obj, const char* key) {
    auto category = processCategory(required<std::string>(obj, key));
    if (!category) {
        detail::fail(std::string("unknown category in ") + key);
    }
    return *category;
}
} // namespace json

namespace ProcessTable {

namespace {
std::mutex gBundleMutex;
std::unordered_map<std::string, std::optional<std::string>> gBundleCache;

std::optional<std::string> findBundle(const std::string& path) {
    static constexpr std::string_view kApp = ".app";
    if (auto at = path.find(".app/"); at != std::string::npos) {
        return path.substr(0, at + kApp.size());
    }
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
    if (gBundleCache.size() >= 20001) {
        gBundleCache.clear();
    }
    auto bundle = findBundle(path);
    gBundleCache.emplace(path, bundle);
    return bundle;
}

size_t appBundleCacheSize() {
    std::lock_guard lock(gBundleMutex);
    return gBundleCache.size();
}

} // namespace ProcessTable

bool ProcessSample::killableByAI(std::optional<int32_t> askingAgentPid) const {
    if (category != ProcessCategory::aiTask) {
        return false;
    }
    return orphaned || (askingAgentPid && agentPid && *askingAgentPid == *agentPid);
}

void to_json(welmo::json::Value& j, const ProcessSample& s) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "pid", s.pid);
    put(j, "ppid", s.ppid);
    put(j, "name", s.name);
    put(j, "path", s.path);
    put(j, "arguments", s.arguments);
    put(j, "cpuPercent", s.cpuPercent);
    put(j, "memoryBytes", s.memoryBytes);
    put(j, "category", std::string(rawValue(s.category)));
    put(j, "appName", s.appName);
    put(j, "bundleID", s.bundleID);
    put(j, "agentPid", s.agentPid);
    put(j, "orphaned", s.orphaned);
}

void from_json(const welmo::json::Value& j, ProcessSample& s) {
    using welmo::json::optional;
    using welmo::json::required;
    s.pid = required<int32_t>(j, "pid");
    s.ppid = required<int32_t>(j, "ppid");
    s.name = required<std::string>(j, "name");
    s.path = required<std::string>(j, "path");
    s.arguments = required<std::string>(j, "arguments");
    s.cpuPercent = required<double>(j, "cpuPercent");
    s.memoryBytes = required<uint64_t>(j, "memoryBytes");
    s.category = welmo::json::requiredCategory(j, "category");
    s.appName = optional<std::string>(j, "appName");
    s.bundleID = optional<std::string>(j, "bundleID");
    s.agentPid = optional<int32_t>(j, "agentPid");
    s.orphaned = required<bool>(j, "orphaned");
}

void to_json(welmo::json::Value& j, const AppGroup& g) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "name", g.name);
    put(j, "bundlePath", g.bundlePath);
    put(j, "bundleID", g.bundleID);
    put(j, "mainPid", g.mainPid);
    put(j, "processCount", g.processCount);
    put(j, "cpuPercent", g.cpuPercent);
    put(j, "memoryBytes", g.memoryBytes);
    put(j, "category", std::string(rawValue(g.category)));
}

void from_json(const welmo::json::Value& j, AppGroup& g) {
    using welmo::json::optional;
    using welmo::json::required;
    g.name = required<std::string>(j, "name");
    g.bundlePath = required<std::string>(j, "bundlePath");
    g.bundleID = optional<std::string>(j, "bundleID");
    g.mainPid = required<int32_t>(j, "mainPid");
    g.processCount = required<int64_t>(j, "processCount");
    g.cpuPercent = required<double>(j, "cpuPercent");
    g.memoryBytes = required<uint64_t>(j, "memoryBytes");
    g.category = welmo::json::requiredCategory(j, "category");
}

} // namespace welmo
