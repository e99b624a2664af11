#pragma once
// What one sample reads from the machine. The sampler takes them as functions so tests can give
// it a fake machine; `machine()` gives the real readers.

#include "core/monitor/Classifier.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "core/monitor/SensorCounters.hpp"
#include "core/monitor/SystemMetrics.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/WelmoStore.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

struct SamplerSources {
    // Seconds since boot on the monotonic uptime clock (not wall time minus boot time).
    std::function<double()> uptime;
    std::function<SystemReading()> systemReading;
    std::function<SystemMetrics(const SystemReading& previous, const SystemReading& current)> metrics;
    // The table of every process, its details read within the deadline in seconds, with the
    // kernel's short record of every process found.
    struct TableRead {
        ProcessTable::Table table;
        std::vector<platform::KernelProcess> kernel;
    };
    std::function<TableRead(double deadline)> processTable;
    // Process key → name of the processes marked hung by the last table read.
    std::function<std::map<std::string, std::string>()> hungNames;
    // Bytes read and written by all disks so far.
    std::function<std::pair<uint64_t, uint64_t>()> diskCounters;
    std::function<InterfaceCounters()> networkCounters;
    std::function<SensorReport(const std::optional<SensorCounters>& previous, const SensorCounters& current)>
        sensors;
    // The zombies among the short records of this sample's table read.
    std::function<ZombieReport(const std::vector<platform::KernelProcess>& kernel)> zombies;
    std::function<WelmoStore::Lineage()> readLineage;
    std::function<void(const WelmoStore::Lineage&)> writeLineage;
    std::function<welmo::Date()> now;
    // The process the classifier works for.
    int32_t pid = 0;
    // Called with each sample's classifier, for a caller that wants more of it than the snapshot
    // holds (the companion tool keeps the agent it found for the running process); may be empty.
    std::function<void(const Classifier&)> classified;
    // For snapshotOnce: a monotonic clock in seconds and a pause on the calling thread.
    std::function<double()> monotonic;
    std::function<void(double seconds)> sleep;

    static SamplerSources machine();
};

} // namespace welmo
