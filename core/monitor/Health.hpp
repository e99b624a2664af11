#pragma once
// The machine's health score out of 100 with the deductions that brought it down.

#include "core/monitor/LongCPUProcess.hpp"
#include "core/monitor/SystemMetrics.hpp"
#include "core/monitor/ZombieReport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct Health {
    struct Deduction {
        int64_t points = 0;
        std::string reason;
        std::string reasonRu;
        bool operator==(const Deduction&) const = default;
    };

    int64_t score = 100;
    // Largest points first; equal points keep the order of the checks.
    std::vector<Deduction> deductions;

    // The two things the score reads from the sample's sensor report.
    struct SensorFacts {
        double uptimeSeconds = 0;
        std::optional<int64_t> batteryHealthPercent; // absent without a battery or its health
    };

    // Absent inputs only switch their checks off; a sample without a startup volume skips the disk.
    static Health compute(const SystemMetrics& metrics, int64_t hungCount,
                          const std::optional<SensorFacts>& sensors,
                          const std::optional<ZombieReport>& zombies,
                          const std::vector<LongCPUProcess>& longCPU);

    // The same with the sensor report itself (any record with `uptimeSeconds` and an optional
    // `battery` carrying an optional `healthPercent`).
    template <class Report>
    requires requires(const Report& r) {
        r.uptimeSeconds;
        r.battery;
    }
    static Health compute(const SystemMetrics& metrics, int64_t hungCount,
                          const std::optional<Report>& sensors, const std::optional<ZombieReport>& zombies,
                          const std::vector<LongCPUProcess>& longCPU) {
        std::optional<SensorFacts> facts;
        if (sensors) {
            facts = SensorFacts{double(sensors->uptimeSeconds), std::nullopt};
            if (sensors->battery) {
                facts->batteryHealthPercent = sensors->battery->healthPercent;
            }
        }
        return compute(metrics, hungCount, facts, zombies, longCPU);
    }

    bool operator==(const Health&) const = default;
};

WELMO_RECORD(Health::Deduction);
WELMO_RECORD(Health);

} // namespace welmo
