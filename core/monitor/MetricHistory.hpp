#pragma once
// The last ten minutes of the load curves the menu panel draws. Kept in memory only.

#include "core/common/Date.hpp"
#include "core/monitor/SystemMetrics.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace welmo {

struct MetricHistory {
    struct Point {
        welmo::Date date;
        // Processor use as a fraction.
        double cpu = 0;
        // Used memory as a fraction of total memory.
        double memory = 0;
        std::optional<double> cpuCelsius;
        double netIn = 0;
        double netOut = 0;
        bool operator==(const Point&) const = default;
    };

    static constexpr double window = 600;

    // Oldest first; dates increase strictly and span at most `window`.
    std::vector<Point> points;

    // A sample whose date is not after the last point's (the clock went back) changes nothing.
    void append(const SystemMetrics& metrics, std::optional<double> cpuCelsius,
                std::optional<std::pair<double, double>> network);

    // Seconds from the first point to the last; 0 with fewer than two points.
    double span() const;
};

} // namespace welmo
