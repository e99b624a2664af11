/*
 * Builds small fixed snapshots for the tests of the status file and the summaries. metrics() gives
 * one sample of machine figures, sample() and longRunning() each fill one process record and leave
 * the rest at defaults, and busyMachine() joins those metrics with a busy assessment, a health
 * score, a sensor report and empty zombie and long-CPU reports. at() dereferences the parsed date,
 * so it expects a valid ISO 8601 text.
 */
#pragma once
// Small snapshots for the tests of the status file and the compact summaries.

#include "core/monitor/WelmoSnapshot.hpp"

#include <string>

namespace welmo::testing_snapshots {

// Two to the thirtieth bytes.
constexpr int64_t GiB = 1073741824;

inline welmo::Date at(const char* iso) {
    return *welmo::parseISO8601(iso);
}

inline SystemMetrics metrics() {
    SystemMetrics m;
    m.timestamp = at("2026-12-12T13:05:00Z");
    m.sampleSeconds = 3;
    m.cpu = {0.45, 10, 4, 6, 5.26, 4.01, 5.5};
    m.memory.totalBytes = 16 * GiB;
    m.memory.usedBytes = 13207024435; // 12.3 GiB
    // Derived so that used plus available equals total: 16 GiB less the 12.3 GiB used.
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

// The parent pid is always 1, the path is the name under /usr/bin, and the arguments are the name
// alone; cpu and memory default to zero.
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

// The busy machine of the one-line status's worked example.
inline WelmoSnapshot busyMachine() {
    WelmoSnapshot s;
    s.metrics = metrics();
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
    // Zombie and long-CPU reports are set present but empty, not left unset.
    s.zombies = ZombieReport{};
    s.longCPU = std::vector<LongCPUProcess>{};
    return s;
}

} // namespace welmo::testing_snapshots
