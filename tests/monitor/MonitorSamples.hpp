/*
 * Builders for monitor test inputs: a baseline machine reading, a helper that swaps its volumes
 * for one root volume with a chosen free size, an app group and a task process sample, each filled
 * with fixed figures that tests then adjust field by field.
 */
#pragma once
// Sample figures shared by the load and health tests: a quiet 8-core machine with 16 GiB of memory.

#include "core/monitor/ProcessRecords.hpp"
#include "core/monitor/SystemMetrics.hpp"

#include <string>

namespace welmo::monitor_samples {

// Bytes in one GiB, 2^30; every memory and disk figure below is a multiple of it.
constexpr double kGiB = 1073741824.0;

inline SystemMetrics quietMachine() {
    SystemMetrics m;
    m.cpu.usage = 0.2;
    m.cpu.logicalCores = 8;
    m.cpu.performanceCores = 8;
    m.cpu.loadAverage1m = 1.0;
    m.cpu.freeCores = 6.4;
    m.memory.totalBytes = uint64_t(16 * kGiB);
    m.memory.usedBytes = uint64_t(8 * kGiB);
    m.memory.cachedBytes = uint64_t(4 * kGiB);
    m.memory.availableBytes = uint64_t(8 * kGiB);
    m.memory.pressure = "normal";
    // setFreeGB replaces the last figure, so that figure is the free space: 200 of 500 GiB here.
    m.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(200 * kGiB)}};
    m.thermalState = "nominal";
    return m;
}

// Replaces the whole volume list, and the cast truncates the free size to whole bytes.
inline void setFreeGB(SystemMetrics& m, double gb) {
    m.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(gb * kGiB)}};
}

inline AppGroup app(std::string name, double cpu, uint64_t memory, ProcessCategory category = ProcessCategory::userApp,
                    std::optional<std::string> bundleID = std::nullopt) {
    AppGroup g;
    g.name = name;
    // The bundle path follows from the name: "Editor" gives /Applications/Editor.app.
    g.bundlePath = "/Applications/" + name + ".app";
    g.bundleID = std::move(bundleID);
    g.processCount = 1;
    g.cpuPercent = cpu;
    g.memoryBytes = memory;
    g.category = category;
    return g;
}

inline ProcessSample task(int32_t pid, double cpu, uint64_t memory) {
    ProcessSample s;
    s.pid = pid;
    // The parent and agentPid are both 500, so every task built here sits under the same agent.
    s.ppid = 500;
    s.name = "task" + std::to_string(pid);
    s.cpuPercent = cpu;
    s.memoryBytes = memory;
    s.category = ProcessCategory::aiTask;
    s.agentPid = 500;
    return s;
}

} // namespace welmo::monitor_samples
