#include "core/monitor/SamplerSources.hpp"

#include "core/monitor/Network.hpp"
#include "core/monitor/Sensors.hpp"
#include "platform/MachineInfo.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <unistd.h>

namespace welmo {

SamplerSources SamplerSources::machine() {
    SamplerSources s;
    // The monotonic uptime clock, as the sensor counters use: a wall-clock step must not turn
    // into processor time or traffic.
    s.uptime = [] { return platform::machineInfo()->systemUptime(); };
    s.systemReading = [] { return SystemReading::now(); };
    s.metrics = [](const SystemReading& previous, const SystemReading& current) {
        return SystemMetrics::make(previous, current);
    };
    s.processTable = [](double deadline) {
        TableRead read;
        read.table = ProcessTable::read(deadline, &read.kernel);
        return read;
    };
    s.hungNames = [] { return ProcessTable::hungNames(); };
    s.diskCounters = [] { return Sensors::diskCounters(); };
    s.networkCounters = [] { return Network::counters(); };
    s.sensors = [](const std::optional<SensorCounters>& previous, const SensorCounters& current) {
        return Sensors::read(previous, current);
    };
    // The zombie count takes the kernel records of the sample's table read instead of going over
    // every process once more.
    s.zombies = [](const std::vector<platform::KernelProcess>& kernel) {
        return ZombieReport::fromProcesses(kernel);
    };
    s.readLineage = [] { return WelmoStore::readLineage(); };
    s.writeLineage = [](const WelmoStore::Lineage& lineage) { WelmoStore::writeLineage(lineage); };
    s.now = [] { return welmo::Clock::now(); };
    s.pid = int32_t(::getpid());
    s.monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    return s;
}

} // namespace welmo
