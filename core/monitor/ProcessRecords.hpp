#pragma once
// The records that describe processes: the raw row of the process table, a sampled and classified
// process, an application group, and the small rules that belong to them.

#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace welmo {

enum class ProcessCategory { aiAgent, aiInfra, aiTask, userApp, system };

// "ai_agent", "ai_infra", "ai_task", "user_app", "system".
std::string_view rawValue(ProcessCategory category);
// Exactly the five raw values, case-sensitive; nothing for any other text.
std::optional<ProcessCategory> processCategory(std::string_view raw);
WELMO_RECORD(ProcessCategory);

// One row of the process table; never serialised by the product.
struct ProcessReading {
    int32_t pid = 0;
    int32_t ppid = 0;
    uint32_t uid = 0;
    // The kernel's name, replaced by the last component of `path` once the path is known.
    std::string name;
    // Always empty for processes of other users.
    std::string path;
    // Every argument joined by one space, cut to 400 characters plus "…".
    std::string arguments;
    // Whole seconds since 1970.
    uint64_t startTime = 0;
    std::optional<uint64_t> cpuNanos;
    // Absent exactly when cpuNanos is absent.
    std::optional<uint64_t> footprintBytes;
    int32_t responsiblePid = 0;

    bool operator==(const ProcessReading&) const = default;
};

// The process key: pid, ":", start time, both in plain decimal. Names one process across programs.
std::string processKey(int32_t pid, uint64_t startTime);
std::string processKey(const ProcessReading& reading);

namespace ProcessTable {

// What the slower per-process queries give.
struct Details {
    std::string path;
    std::string arguments;
    std::optional<uint64_t> cpuNanos;
    std::optional<uint64_t> footprint;
    // Absent when the system offers no responsibility query.
    std::optional<int32_t> responsiblePid;

    bool operator==(const Details&) const = default;
};

// The outermost application bundle containing an executable path ("/A.app/…/B.app/x" → "/A.app"),
// or nothing. Cached process-wide; the cache is emptied whole when it reaches 20,001 entries.
std::optional<std::string> appBundle(const std::string& path);
// The bundle path's last component without its extension: "/Applications/Notes.app" → "Notes".
std::string bundleName(const std::string& bundlePath);

// The application an executable path belongs to: its ".app" bundle where the path has one, else
// the one the desktop entries name (the program's install folder, or the program itself).
std::optional<std::string> application(const std::string& path);
// The name the owner knows an application by: its desktop entry's, else the bundle's name.
std::string applicationName(const std::string& appPath);
// The desktop-file id of an application the desktop entries name; nothing for any other path.
std::optional<std::string> desktopID(const std::string& appPath);
// `path` is the application's main program: the bundle's "Contents/MacOS" folder holds it, or it
// is a program the application's desktop entry starts (not one of its helpers).
bool isMainProgram(const std::string& path, const std::string& appPath);
// Entries in the bundle cache (for tests of its bound).
size_t appBundleCacheSize();

} // namespace ProcessTable

struct ProcessSample {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string name;
    std::string path;
    std::string arguments;
    // Percent of one core over the last interval; may exceed 100.
    double cpuPercent = 0;
    uint64_t memoryBytes = 0;
    ProcessCategory category = ProcessCategory::system;
    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    std::optional<int32_t> agentPid;
    bool orphaned = false;

    // An orphaned AI task may be stopped by any agent; a live one only by the agent that started it.
    bool killableByAI(std::optional<int32_t> askingAgentPid) const;

    bool operator==(const ProcessSample&) const = default;
};
WELMO_RECORD(ProcessSample);

// One application: the processes sharing one bundle, with summed use.
struct AppGroup {
    std::string name;
    std::string bundlePath;
    std::optional<std::string> bundleID;
    int32_t mainPid = 0;
    int64_t processCount = 0;
    double cpuPercent = 0;
    uint64_t memoryBytes = 0;
    ProcessCategory category = ProcessCategory::userApp;

    bool operator==(const AppGroup&) const = default;
};
WELMO_RECORD(AppGroup);

} // namespace welmo
