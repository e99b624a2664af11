#include "term/gateway/RemoteStatusSummary.hpp"

#include <algorithm>

namespace welmo {

namespace {

constexpr double kGiB = 1073741824.0;

double gib(double bytes) {
    return bytes / kGiB;
}

int64_t wholeMiB(uint64_t bytes) {
    return int64_t(bytes >> 20);
}

} // namespace

RemoteStatus remoteStatus(const WelmoSnapshot& snapshot, const std::string& macName) {
    const auto& metrics = snapshot.metrics;
    RemoteStatus status;
    status.date = Clock::now();
    status.macName = macName;
    status.level = rawValue(snapshot.assessment.level);
    status.reasons = snapshot.assessment.reasons;
    if (snapshot.health) {
        status.health = snapshot.health->score;
    }
    status.cpu = metrics.cpu.usage;
    status.freeCores = metrics.cpu.freeCores;
    status.cores = metrics.cpu.logicalCores;
    status.memoryUsed = gib(double(metrics.memory.usedBytes));
    status.memoryTotal = gib(double(metrics.memory.totalBytes));
    status.pressure = metrics.memory.pressure;
    status.swap = gib(double(metrics.memory.swapUsedBytes));
    if (auto startup = metrics.startupVolume()) {
        status.diskFree = gib(double(startup->freeBytes));
        status.diskTotal = gib(double(startup->totalBytes));
    }
    if (snapshot.sensors) {
        status.cpuCelsius = snapshot.sensors->cpuCelsius;
    }
    size_t apps = std::min(snapshot.apps.size(), remoteStatusListLimit);
    for (size_t i = 0; i < apps; ++i) {
        const auto& group = snapshot.apps[i];
        status.apps.push_back({group.name, group.bundleID, group.bundlePath, group.mainPid, group.cpuPercent,
                               wholeMiB(group.memoryBytes), group.category == ProcessCategory::userApp,
                               group.category == ProcessCategory::aiAgent});
    }
    size_t tasks = std::min(snapshot.aiTasks.size(), remoteStatusListLimit);
    for (size_t i = 0; i < tasks; ++i) {
        const auto& task = snapshot.aiTasks[i];
        status.aiTasks.push_back({task.pid, task.name, task.cpuPercent, wholeMiB(task.memoryBytes)});
    }
    status.reasonsRu = snapshot.assessment.reasonsRu;
    return status;
}

} // namespace welmo
