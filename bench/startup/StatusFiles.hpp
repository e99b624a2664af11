#pragma once
// Status files of the sizes the application writes and of one it never writes, made from a snapshot
// the sampler took of this machine, for the benchmarks that read and write them.

#include "core/common/Json.hpp"
#include "core/disk/DiskUsage.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace welmo::bench {

// Whole and at once, with private folders as the store makes them.
inline void writeStoreFile(const std::string& path, const std::string& bytes) {
    platform::createDirectories(platform::parentPath(path), 0700);
    platform::writeFileAtomically(path, bytes, 0600, platform::Durability::replaceOnly);
}

// The snapshot with its lists filled to what the sampler keeps (30 processes, 40 AI tasks, 20
// programs) from the entries it holds: the largest status file the application writes.
inline WelmoSnapshot filled(WelmoSnapshot s) {
    const auto seen = s.processes;
    auto fill = [&](auto& list, size_t count, auto make) {
        for (size_t i = list.size(); i < count && !seen.empty(); ++i) {
            list.push_back(make(seen[i % seen.size()], i));
        }
    };
    fill(s.processes, 30, [](ProcessSample p, size_t i) {
        p.pid = int32_t(500000 + i);
        return p;
    });
    fill(s.aiTasks, 40, [](ProcessSample p, size_t i) {
        p.pid = int32_t(600000 + i);
        p.category = ProcessCategory::aiTask;
        p.agentPid = 4242;
        return p;
    });
    fill(s.apps, 20, [](const ProcessSample& p, size_t i) {
        AppGroup g;
        g.name = p.name + " " + std::to_string(i);
        g.bundlePath = p.path;
        g.mainPid = p.pid;
        g.processCount = int64_t(i % 7 + 1);
        g.cpuPercent = p.cpuPercent;
        g.memoryBytes = p.memoryBytes;
        g.category = p.category;
        return g;
    });
    return s;
}

// The snapshot with `count` process entries, each a process of its own with the command lines this
// machine runs. The application never writes such a file: it keeps the 30 heaviest.
inline WelmoSnapshot withProcesses(WelmoSnapshot s, size_t count) {
    const auto seen = s.processes;
    s.processes.clear();
    for (size_t i = 0; i < count && !seen.empty(); ++i) {
        auto p = seen[i % seen.size()];
        p.pid = int32_t(400000 + i);
        p.cpuPercent = double(count - i) / 10;
        s.processes.push_back(std::move(p));
    }
    return s;
}

// The snapshot on a startup volume with 20 GiB left (so that `status` looks up how its free space
// changed), and in the store at `store` 30 days of the hourly readings the application keeps of
// every volume.
inline WelmoSnapshot nearlyFull(WelmoSnapshot s, const std::string& store) {
    constexpr int64_t kGiB = int64_t(1) << 30;
    if (s.metrics.volumes.empty()) {
        s.metrics.volumes.push_back({"/", "root", 500 * kGiB, 0});
    }
    auto startup = std::find_if(s.metrics.volumes.begin(), s.metrics.volumes.end(),
                                [](const auto& v) { return v.path == "/"; });
    (startup == s.metrics.volumes.end() ? s.metrics.volumes.front() : *startup).freeBytes = 20 * kGiB;
    std::vector<DiskHistory::FreePoint> points;
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(welmo::Clock::now());
    for (int hour = 24 * 30 - 1; hour > 0; --hour) {
        for (const auto& v : s.metrics.volumes) {
            points.push_back(
                {now - std::chrono::hours(hour), v.path, v.freeBytes + int64_t(hour) * 37 * (1 << 20)});
        }
    }
    writeStoreFile(store + "/disk-history/free.json", json::encode(points).value_or(""));
    return s;
}

} // namespace welmo::bench
