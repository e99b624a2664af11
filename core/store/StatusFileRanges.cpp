#include "core/store/StatusFile.hpp"

#include <cmath>

namespace welmo::WelmoStore {

namespace {

constexpr double kMaxCores = kMostCores;
constexpr double kMaxProcessPercent = kMostProcessPercent;
constexpr double kAbsoluteZero = -273.15;
constexpr double kMaxCelsius = 1000;

bool within(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}
bool within(int64_t v, int64_t lo, int64_t hi) {
    return v >= lo && v <= hi;
}
bool nonNegative(double v) {
    return within(v, 0.0, HUGE_VAL);
}
bool bytes(uint64_t v) {
    return v <= uint64_t(INT64_MAX);
}
template <class T, class Check> bool absentOr(const std::optional<T>& v, Check check) {
    return !v || check(*v);
}
template <class T, class Check> bool all(const std::vector<T>& list, Check check) {
    for (const auto& e : list) {
        if (!check(e)) {
            return false;
        }
    }
    return true;
}

bool pid(int32_t v) {
    return v > 0;
}
bool percent(int64_t v) {
    return within(v, 0, 100);
}
bool celsius(double v) {
    return within(v, kAbsoluteZero, kMaxCelsius);
}

bool cpuOK(const SystemMetrics::CPU& c) {
    return within(c.usage, 0.0, 1.0) && within(c.logicalCores, 0, int64_t(kMaxCores)) &&
           within(c.performanceCores, 0, int64_t(kMaxCores)) &&
           within(c.efficiencyCores, 0, int64_t(kMaxCores)) && nonNegative(c.loadAverage1m) &&
           nonNegative(c.loadAverage5m) && within(c.freeCores, 0.0, kMaxCores);
}

bool memoryOK(const SystemMetrics::Memory& m) {
    return bytes(m.totalBytes) && bytes(m.usedBytes) && bytes(m.appBytes) && bytes(m.wiredBytes) &&
           bytes(m.compressedBytes) && bytes(m.cachedBytes) && bytes(m.availableBytes) &&
           bytes(m.swapUsedBytes) && bytes(m.swapTotalBytes) && nonNegative(m.swapOutsPerSecond);
}

bool metricsOK(const SystemMetrics& m) {
    return within(m.sampleSeconds, 0.0, HUGE_VAL) && m.sampleSeconds > 0 && cpuOK(m.cpu) &&
           memoryOK(m.memory) && all(m.volumes, [](const SystemMetrics::Volume& v) {
               return v.totalBytes >= 0 && v.freeBytes >= 0;
           });
}

bool processOK(const ProcessSample& p) {
    return pid(p.pid) && p.ppid >= 0 && within(p.cpuPercent, 0.0, kMaxProcessPercent) &&
           bytes(p.memoryBytes) && absentOr(p.agentPid, pid);
}

bool appOK(const AppGroup& g) {
    // A group whose main process was not found keeps the pid 0.
    return g.mainPid >= 0 && g.processCount >= 0 && within(g.cpuPercent, 0.0, kMaxProcessPercent) &&
           bytes(g.memoryBytes);
}

bool assessmentOK(const Assessment& a) {
    return within(a.recommendedParallelJobs, 0, int64_t(kMaxCores)) &&
           within(a.recommendedBuildThreads, 1, int64_t(kMaxCores)) && all(a.quitCandidates, appOK) &&
           all(a.heavyAITasks, processOK);
}

bool healthOK(const Health& h) {
    return percent(h.score) &&
           all(h.deductions, [](const Health::Deduction& d) { return percent(d.points); });
}

bool zombiesOK(const ZombieReport& z) {
    return z.count >= 0 &&
           all(z.parents, [](const ZombieReport::Parent& p) { return p.pid >= 0 && p.count >= 0; });
}

bool longCPUOK(const LongCPUProcess& l) {
    return pid(l.pid) && within(l.averageCPU, 0.0, kMaxProcessPercent) && l.minutes >= 0 &&
           absentOr(l.agentPid, pid);
}

bool fanOK(const FanInfo& f) {
    return f.id >= 0 && nonNegative(f.rpm) && nonNegative(f.minRPM) && nonNegative(f.maxRPM) &&
           absentOr(f.targetRPM, nonNegative);
}

bool batteryOK(const SensorReport::Battery& b) {
    auto count = [](int64_t v) { return v >= 0; };
    return percent(b.percent) && absentOr(b.minutesLeft, count) && absentOr(b.cycleCount, count) &&
           absentOr(b.healthPercent, percent) && absentOr(b.celsius, celsius) &&
           absentOr(b.adapterWatts, count);
}

bool connectionOK(const NetworkConnection& c) {
    return absentOr(c.linkBitsPerSec, nonNegative) && nonNegative(c.inBytesPerSec) &&
           nonNegative(c.outBytesPerSec);
}

bool sensorsOK(const SensorReport& r) {
    return std::isfinite(r.uptimeSeconds) && absentOr(r.cpuCelsius, celsius) &&
           absentOr(r.cpuMaxCelsius, celsius) && absentOr(r.gpuCelsius, celsius) &&
           absentOr(r.socMaxCelsius, celsius) &&
           all(r.temperatures, [](const SensorReport::Temperature& t) { return celsius(t.celsius); }) &&
           all(r.fans, fanOK) && absentOr(r.systemWatts, nonNegative) && absentOr(r.gpuPercent, percent) &&
           absentOr(r.battery, batteryOK) && nonNegative(r.networkInBytesPerSec) &&
           nonNegative(r.networkOutBytesPerSec) &&
           absentOr(r.connections, [](const auto& list) { return all(list, connectionOK); }) &&
           nonNegative(r.diskReadBytesPerSec) && nonNegative(r.diskWriteBytesPerSec);
}

} // namespace

bool withinRanges(const WelmoSnapshot& s) {
    return metricsOK(s.metrics) && assessmentOK(s.assessment) && all(s.processes, processOK) &&
           all(s.apps, appOK) && all(s.aiTasks, processOK) && absentOr(s.sensors, sensorsOK) &&
           absentOr(s.health, healthOK) && absentOr(s.zombies, zombiesOK) &&
           absentOr(s.longCPU, [](const auto& list) { return all(list, longCPUOK); });
}

} // namespace welmo::WelmoStore
