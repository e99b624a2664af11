#include "core/monitor/SamplerSources.hpp"

#include "core/monitor/Network.hpp"
#include "core/monitor/Sensors.hpp"

#include <chrono>
#include <thread>
#include <unistd.h>

SamplerSources SamplerSources::machine() {
    SamplerSources s;
    s.uptime = [] { return Sensors::uptime(); };
    s.systemReading = [] { return SystemReading::now(); };
    s.metrics = [](const SystemReading& previous, const SystemReading& current) {
        return SystemMetrics::make(previous, current);
    };
    s.processTable = [](double deadline) { return ProcessTable::read(deadline); };
    s.hungNames = [] { return ProcessTable::hungNames(); };
    s.diskCounters = [] { return Sensors::diskCounters(); };
    s.networkCounters = [] { return Network::counters(); };
    s.sensors = [](const std::optional<SensorCounters>& previous, const SensorCounters& current) {
        return Sensors::read(previous, current);
    };
    s.zombies = [] { return ZombieReport::read(); };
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
