#pragma once
// The one place tests build machine figures, process samples and whole snapshots from: a quiet
// 8-core machine for the load and health rules, the busy machine of the one-line status's worked
// example for the status file and the summaries.

#include "core/monitor/WelmoSnapshot.hpp"

#include <optional>
#include <string>

namespace welmo::test_snapshots {

constexpr int64_t GiB = 1073741824;

inline welmo::Date at(const char* iso) {
    return *welmo::parseISO8601(iso);
}

// A quiet 8-core machine with 16 GiB of memory, half of it used, and 200 GB free of 500.
inline SystemMetrics quietMachine() {
    SystemMetrics m;
    m.cpu.usage = 0.2;
    m.cpu.logicalCores = 8;
    m.cpu.performanceCores = 8;
    m.cpu.loadAverage1m = 1.0;
    m.cpu.freeCores = 6.4;
    m.memory.totalBytes = 16 * GiB;
    m.memory.usedBytes = 8 * GiB;
    m.memory.cachedBytes = 4 * GiB;
    m.memory.availableBytes = 8 * GiB;
    m.memory.pressure = "normal";
    m.volumes = {{"/", "root", 500 * GiB, 200 * GiB}};
    m.thermalState = "nominal";
    return m;
}

inline void setFreeGB(SystemMetrics& m, double gb) {
    m.volumes = {{"/", "root", 500 * GiB, int64_t(gb * GiB)}};
}

// The busy machine's figures: 45 % of 10 cores, 12.3 of 16 GiB used under warning pressure.
inline SystemMetrics busyMetrics() {
    SystemMetrics m;
    m.timestamp = at("2026-12-12T13:05:00Z");
    m.sampleSeconds = 3;
    m.cpu = {0.45, 10, 4, 6, 5.26, 4.01, 5.5};
    m.memory.totalBytes = 16 * GiB;
    m.memory.usedBytes = 13207024435; // 12.3 GiB
    m.memory.availableBytes = m.memory.totalBytes - m.memory.usedBytes;
    m.memory.cachedBytes = 2 * GiB;
    m.memory.compressedBytes = GiB / 2;
    m.memory.pressure = "warning";
    m.memory.swapUsedBytes = GiB;
    m.memory.swapOutsPerSecond = 12.9;
    m.volumes = {{"/Volumes/Data", "Data", 500 * GiB, 100 * GiB},
                 {"/", "Macintosh HD", 1000 * GiB, 48533130035}};
    m.thermalState = "nominal";
    return m;
}

inline ProcessSample sample(int32_t pid, std::string name, ProcessCategory category, double cpu = 0,
                            uint64_t memory = 0) {
    ProcessSample s;
    s.pid = pid;
    s.ppid = 1;
    s.name = name;
    s.path = "/usr/bin/" + name;
    s.arguments = name;
    s.cpuPercent = cpu;
    s.memoryBytes = memory;
    s.category = category;
    return s;
}

inline LongCPUProcess longRunning(int32_t pid, std::string name, ProcessCategory category, double average,
                                  int64_t minutes) {
    LongCPUProcess l;
    l.pid = pid;
    l.name = std::move(name);
    l.category = category;
    l.averageCPU = average;
    l.minutes = minutes;
    return l;
}

// A task of the AI tool with pid 500.
inline ProcessSample task(int32_t pid, double cpu, uint64_t memory) {
    ProcessSample s = sample(pid, "task" + std::to_string(pid), ProcessCategory::aiTask, cpu, memory);
    s.ppid = 500;
    s.agentPid = 500;
    return s;
}

inline AppGroup app(std::string name, double cpu, uint64_t memory,
                    ProcessCategory category = ProcessCategory::userApp,
                    std::optional<std::string> bundleID = std::nullopt) {
    AppGroup g;
    g.name = name;
    g.bundlePath = "/Applications/" + name + ".app";
    g.bundleID = std::move(bundleID);
    g.processCount = 1;
    g.cpuPercent = cpu;
    g.memoryBytes = memory;
    g.category = category;
    return g;
}

// The busy machine of the one-line status's worked example.
inline WelmoSnapshot busyMachine() {
    WelmoSnapshot s;
    s.metrics = busyMetrics();
    s.assessment.level = LoadLevel::busy;
    s.assessment.reasons = {"CPU 45%", "memory pressure warning"};
    s.assessment.reasonsRu = {"Процессор 45%", "давление памяти"};
    s.assessment.recommendedParallelJobs = 4;
    s.assessment.recommendedBuildThreads = 6;
    s.assessment.advice = {"Keep builds to 6 threads."};
    Health h;
    h.score = 82;
    h.deductions = {{10, "memory pressure warning", "давление памяти"}, {8, "swap in use", "своп"}};
    s.health = h;
    SensorReport r;
    r.model = "Mac15,3";
    r.cpuCelsius = 61.7;
    s.sensors = r;
    s.zombies = ZombieReport{};
    s.longCPU = std::vector<LongCPUProcess>{};
    return s;
}

} // namespace welmo::test_snapshots
