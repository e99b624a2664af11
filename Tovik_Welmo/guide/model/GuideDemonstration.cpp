/*
 * Builds one invented workstation for the guide's pictures, so that nothing shown comes from the
 * machine doing the drawing. A fixed JSON snapshot is decoded once, and each call to snapshot()
 * varies the processor use and network traffic by a table indexed from the sample number. The
 * other functions return fixed lists for the log, the cleanup items, the installed programs and
 * their leftovers, an update check and the AI connection. The log times are offsets from the
 * caller's `now`. The other lists depend on no state.
 */
#include "Tovik_Welmo/guide/model/GuideDemonstration.hpp"

#include "core/common/Json.hpp"

#include <cmath>

namespace welmo::GuideDemonstration {

namespace {

// A busy workstation: a build started by an AI agent, a browser, an editor and a mail client, a
// laptop on battery with two fans.
constexpr const char* kSnapshot = R"({
  "metrics": {
    "timestamp": "2026-05-12T10:30:00Z",
    "sampleSeconds": 3.0,
    "cpu": {"usage": 0.64, "logicalCores": 16, "performanceCores": 8, "efficiencyCores": 8,
            "loadAverage1m": 9.6, "loadAverage5m": 8.2, "freeCores": 5.8},
    "memory": {"totalBytes": 34359738368, "usedBytes": 24696061952, "appBytes": 17179869184,
               "wiredBytes": 3221225472, "compressedBytes": 1073741824, "cachedBytes": 4294967296,
               "availableBytes": 9663676416, "pressure": "normal", "swapUsedBytes": 536870912,
               "swapTotalBytes": 4294967296, "swapOutsPerSecond": 0},
    "volumes": [{"path": "/", "name": "root", "totalBytes": 1000204886016, "freeBytes": 212600000000}],
    "thermalState": "fair",
    "lowPowerMode": false
  },
  "assessment": {
    "level": "busy",
    "reasons": ["processor busy at 64%"],
    "reasonsRu": ["процессор занят на 64%"],
    "recommendedParallelJobs": 1,
    "recommendedBuildThreads": 6,
    "advice": ["One more heavy job fits; keep builds to 6 threads."],
    "quitCandidates": [],
    "heavyAITasks": [],
    "hungProcesses": []
  },
  "processes": [],
  "apps": [
    {"name": "Firefox", "bundlePath": "/usr/lib/firefox", "bundleID": "firefox.desktop", "mainPid": 2101,
     "processCount": 12, "cpuPercent": 48.5, "memoryBytes": 4187593113, "category": "user_app"},
    {"name": "Visual Studio Code", "bundlePath": "/usr/share/code", "bundleID": "code.desktop",
     "mainPid": 2305, "processCount": 18, "cpuPercent": 22.1, "memoryBytes": 2684354560, "category": "user_app"},
    {"name": "Claude", "bundlePath": "/opt/Claude", "bundleID": "claude-desktop.desktop", "mainPid": 2230,
     "processCount": 6, "cpuPercent": 9.4, "memoryBytes": 1181116006, "category": "ai_agent"},
    {"name": "Thunderbird", "bundlePath": "/usr/lib/thunderbird", "bundleID": "thunderbird.desktop",
     "mainPid": 2502, "processCount": 5, "cpuPercent": 1.2, "memoryBytes": 734003200, "category": "user_app"},
    {"name": "GIMP", "bundlePath": "/usr/bin/gimp", "bundleID": "org.gimp.GIMP.desktop", "mainPid": 2450,
     "processCount": 2, "cpuPercent": 0.8, "memoryBytes": 612368384, "category": "user_app"}
  ],
  "aiTasks": [
    {"pid": 3101, "ppid": 3001, "name": "cargo", "path": "/home/user/.cargo/bin/cargo",
     "arguments": "cargo build --release -j 6", "cpuPercent": 512.4, "memoryBytes": 2147483648,
     "category": "ai_task", "agentPid": 3001, "orphaned": false},
    {"pid": 3102, "ppid": 3001, "name": "node", "path": "/usr/bin/node",
     "arguments": "node node_modules/.bin/jest --watch", "cpuPercent": 3.2, "memoryBytes": 157286400,
     "category": "ai_task", "agentPid": 3001, "orphaned": false}
  ],
  "sensors": {
    "model": "Laptop",
    "chip": "8-core processor",
    "osVersion": "Linux",
    "uptimeSeconds": 97420,
    "cpuCelsius": 78.5,
    "cpuMaxCelsius": 84.0,
    "gpuCelsius": 61.0,
    "gpuPercent": 12,
    "temperatures": [{"name": "Package id 0", "celsius": 78.5}],
    "fans": [{"id": 0, "rpm": 2400, "minRPM": 1200, "maxRPM": 5700, "manual": false},
             {"id": 1, "rpm": 2500, "minRPM": 1200, "maxRPM": 5900, "manual": false}],
    "hasFans": true,
    "systemWatts": 42.6,
    "battery": {"percent": 72, "charging": false, "onAC": false, "minutesLeft": 164, "cycleCount": 212,
                "healthPercent": 93, "celsius": 33.5},
    "networkInBytesPerSec": 1835008,
    "networkOutBytesPerSec": 262144,
    "connections": [
      {"bsdName": "wlan0", "name": "Wi-Fi", "kind": "wifi", "linkBitsPerSec": 866000000, "primary": true,
       "inBytesPerSec": 1835008, "outBytesPerSec": 262144,
       "wifi": {"standard": "Wi-Fi 5", "bandGHz": "5", "channel": 44, "widthMHz": 80, "rssi": -58, "noise": -92}}
    ],
    "diskReadBytesPerSec": 31457280,
    "diskWriteBytesPerSec": 8388608
  },
  "health": {"score": 78, "deductions": [{"points": 12, "reason": "Processor busy", "reasonRu": "Процессор занят"},
                                         {"points": 10, "reason": "Warm", "reasonRu": "Нагрев"}]},
  "zombies": {"count": 0, "parents": []},
  "longCPU": [
    {"pid": 3101, "name": "cargo", "category": "ai_task", "agentPid": 3001, "orphaned": false,
     "averageCPU": 488.0, "minutes": 6}
  ]
})";

// How the load moves over the samples: a fraction added to the processor's use and a factor of the
// network's traffic. The samples the pictures show (the second, and the twenty-second for the charts)
// keep the use the header's reason names.
constexpr double kCPUSwing[] = {0.05, 0.0, -0.04, 0.08, 0.02, -0.06, 0.1, 0.03, -0.02, 0.0, -0.05, 0.04};
constexpr double kTrafficSwing[] = {1.0, 0.6, 1.4, 0.8, 1.9, 0.5, 1.2, 0.9, 1.6, 0.7, 1.1, 1.3};

} // namespace

WelmoSnapshot snapshot(int sample) {
    // Decoded on the first call only. If decoding fails, the base is a default-constructed
    // snapshot, which is why the sensor block is checked for presence below rather than assumed.
    static const WelmoSnapshot base = json::decode<WelmoSnapshot>(kSnapshot).value_or(WelmoSnapshot{});
    WelmoSnapshot s = base;
    // Both swing tables have twelve entries. The absolute value makes sample -3 use the same entry
    // as sample 3. Sample 21 gives 21 % 12 = 9, and kCPUSwing[9] is 0.0, so that chart sample
    // shows the 0.64 use the assessment's reason names.
    const size_t at = size_t(std::abs(sample)) % std::size(kCPUSwing);
    // Three seconds per sample, matching the snapshot's sampleSeconds of 3.0, so consecutive
    // samples read as consecutive measurements.
    s.metrics.timestamp = s.metrics.timestamp + std::chrono::seconds(3 * sample);
    // The base use of 0.64 moves between 0.58 and 0.74, always inside the 0–1 range of a fraction.
    s.metrics.cpu.usage = base.metrics.cpu.usage + kCPUSwing[at];
    // `s` is a copy of `base`, so when `s` has sensors, `base` has them too and the dereference on
    // the next line holds.
    if (s.sensors) {
        s.sensors->networkInBytesPerSec = base.sensors->networkInBytesPerSec * kTrafficSwing[at];
        // Outgoing traffic reads the table five entries ahead, wrapping at its length of 12, so
        // that in and out do not rise and fall together. At sample 1, incoming is scaled by 0.6
        // and outgoing by kTrafficSwing[6] = 1.2.
        s.sensors->networkOutBytesPerSec = base.sensors->networkOutBytesPerSec * kTrafficSwing[(at + 5) % 12];
    }
    return s;
}

// Each entry is placed a number of minutes before `now`. The offsets grow down the list, so it
// comes out newest first, as the header promises.
std::vector<WelmoStore::Action> actions(welmo::Date now) {
    auto ago = [now](int minutes) { return now - std::chrono::minutes(minutes); };
    return {
        {ago(2), "ai", "cleanup_suggested", 0, "Кэш npm", ""},
        {ago(9), "owner", "cleanup", 0, "Кэш pip", "1,2 ГБ"},
        {ago(14), "owner", "quit_app", 2450, "GIMP", ""},
        {ago(26), "ai", "stop_ai_process", 3050, "python3", "тесты зависли"},
        {ago(41), "ai", "suggested", 0, "Firefox", ""},
    };
}

// Five items, the first three recommended. requestedItems in the pictures takes the first two
// recommended ids, in this order.
std::vector<Cleanup::Item> cleanupItems() {
    auto item = [](const char* id, const char* title, const char* titleRu, int64_t megabytes,
                   bool recommended, std::vector<std::string> paths) {
        Cleanup::Item i;
        i.id = id;
        i.title = title;
        i.titleRu = titleRu;
        // Megabytes are shifted into bytes as multiples of 2^20. The value is a 64-bit integer
        // because 3174 << 20 = 3,328,180,224 would not fit in a 32-bit int.
        i.bytes = megabytes << 20;
        i.recommended = recommended;
        i.paths = std::move(paths);
        return i;
    };
    return {
        item("npm-cache", "npm cache", "Кэш npm", 3174, true, {"~/.npm/_cacache"}),
        item("cargo-registry", "Rust packages", "Пакеты Rust", 2210, true, {"~/.cargo/registry"}),
        item("pip-cache", "pip cache", "Кэш pip", 1480, true, {"~/.cache/pip"}),
        item("project-build-folders", "Build folders of idle projects",
             "Папки сборки давно не тронутых проектов", 960, false, {"~/src/old-site/node_modules"}),
        item("trash", "Trash", "Корзина", 412, false, {"~/.local/share/Trash"}),
    };
}

// The running flag is not set here, so whether chooseUninstall accepts these programs depends on
// that field's default.
std::vector<Uninstall::App> installedApps() {
    auto app = [](const char* name, const char* path, int64_t megabytes) {
        Uninstall::App a;
        a.name = name;
        a.path = path;
        // The same 2^20 scaling as the cleanup items: 412 becomes 432,013,312 bytes.
        a.bytes = megabytes << 20;
        return a;
    };
    return {
        app("Sketcher", "/home/user/Applications/Sketcher.AppImage", 412),
        app("Notes Studio", "/home/user/Applications/NotesStudio", 268),
    };
}

// Only the program named exactly "Sketcher" has leftovers. Its four leftovers are at least the
// three that chooseUninstall looks for, so that program is the one the uninstall pictures show.
// Any other name gets an empty list.
std::vector<Uninstall::Leftover> leftovers(const Uninstall::App& app) {
    if (app.name != "Sketcher") {
        return {};
    }
    return {{"/home/user/.config/Sketcher", "config", int64_t(4) << 20, false},
            {"/home/user/.cache/Sketcher", "cache", int64_t(96) << 20, false},
            {"/home/user/.local/share/Sketcher", "data", int64_t(220) << 20, false},
            {"/home/user/.local/state/sketcher", "state", int64_t(1) << 20, true}};
}

// Six programs are counted as checked and exactly one update is listed, so the other five read as
// up to date.
AppUpdates::Report updateReport(welmo::Date now) {
    AppUpdates::Report r;
    r.date = now;
    r.checked = 6;
    AppUpdates::Update u;
    u.name = "Notes Studio";
    u.path = "/home/user/Applications/NotesStudio";
    u.installed = "2.3.1";
    u.available = "2.4.0";
    u.source = AppUpdates::Source::sparkle;
    r.updates = {u};
    return r;
}

// Every connection flag is set and the tool path is filled in, so the AI connection section shows
// its fully connected state.
Integration::IntegrationStatus integration() {
    Integration::IntegrationStatus s;
    s.cliLinked = true;
    s.claudeCodeMCP = true;
    s.claudeCodeHooks = true;
    s.claudeCLI = "/home/user/.local/bin/claude";
    return s;
}

} // namespace welmo::GuideDemonstration
