/*
 * Builds a snapshot with many processes, AI tasks and applications. oddSample derives every field
 * from its index, each on its own cycle, so the combinations of values vary. largeSnapshot starts
 * from the rich fixture and replaces its processes and AI tasks with such samples. It then fills
 * the applications up to twenty.
 */
#pragma once
// The status file at its fullest: the rich fixture's figures with as many processes, applications
// and AI tasks as a snapshot holds, their texts needing escapes and their numbers of every form.

#include "core/common/Json.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "platform/Files.hpp"

#include <string>

namespace welmo::test_snapshots {

// Six names: one with a slash and a colon, one in Cyrillic, one with quote, tab and backslash, one
// with invalid bytes, one with a four-byte character, and one with control characters.
inline const char* const kOddNames[] = {"kworker/3:1-events",     "Файрфокс",
                                        "say \"hi\"\t\\",         "bad\xFF\xC3",
                                        "emoji \xF0\x9F\x98\x80", "ctl\x01\x1f"};

inline ProcessSample oddSample(int i) {
    static const ProcessCategory categories[] = {ProcessCategory::aiAgent, ProcessCategory::aiInfra,
                                                 ProcessCategory::aiTask, ProcessCategory::userApp,
                                                 ProcessCategory::system};
    ProcessSample p;
    // Steps of 37 give each index its own pid.
    p.pid = 1000 + i * 37;
    p.ppid = i % 3 == 0 ? 1 : 1000;
    p.name = kOddNames[i % 6];
    p.path = "/usr/lib/app" + std::to_string(i) + "/bin/" + p.name;
    // The arguments hold quotes, a newline and 7 extra letters per index, so later samples have
    // long command lines.
    p.arguments = p.path + " --to=a/b --text=\"x y\"\n" + std::string(i * 7, 'a');
    // Every fifth sample has negative zero CPU; the others 13.37 × i / 7.
    p.cpuPercent = i % 5 == 0 ? -0.0 : i * 13.37 / 7;
    // Memory cycles through powers of two; index 127 gets 2^63.
    p.memoryBytes = uint64_t(1) << (i % 64);
    p.category = categories[i % 5];
    // The optional fields recur on different cycles: app name on odd indices, desktop id every
    // third, agent pid when i % 5 is 1, orphaned every seventh.
    if (i % 2 == 1) {
        p.appName = "App " + std::to_string(i);
    }
    if (i % 3 == 0) {
        p.bundleID = "org.example.app" + std::to_string(i) + ".desktop";
    }
    if (i % 5 == 1) {
        p.agentPid = 500;
    }
    p.orphaned = i % 7 == 0;
    return p;
}

inline WelmoSnapshot largeSnapshot() {
    // If the fixture file is missing or does not decode, the snapshot starts empty.
    auto text = platform::readFile(std::string(WELMO_FIXTURES) + "/snapshots/rich.json");
    auto decoded = text ? json::decode<WelmoSnapshot>(*text) : std::nullopt;
    WelmoSnapshot s = decoded.value_or(WelmoSnapshot{});
    s.processes.clear();
    for (int i = 0; i < 30; ++i) {
        s.processes.push_back(oddSample(i));
    }
    s.aiTasks.clear();
    for (int i = 0; i < 40; ++i) {
        // AI tasks use indices 100 to 139, so their pids and argument lengths differ from the
        // processes'.
        s.aiTasks.push_back(oddSample(100 + i));
    }
    // Keeps the fixture's applications and adds groups until there are twenty; the index continues
    // from the current count.
    while (s.apps.size() < 20) {
        const int i = int(s.apps.size());
        AppGroup g;
        g.name = kOddNames[i % 6];
        g.bundlePath = "/opt/" + g.name;
        if (i % 2 == 0) {
            // Only even indices get a desktop id.
            g.bundleID = g.name + ".desktop";
        }
        g.mainPid = 2000 + i;
        g.processCount = i + 1;
        g.cpuPercent = i * 0.1;
        g.memoryBytes = uint64_t(i) * 123456789;
        g.category = i % 2 == 0 ? ProcessCategory::userApp : ProcessCategory::aiAgent;
        s.apps.push_back(g);
    }
    return s;
}

} // namespace welmo::test_snapshots
