/*
 * Turns each metrics sample into a Point and keeps a sliding window of them ordered by date.
 */
#include "core/monitor/MetricHistory.hpp"

#include <algorithm>
#include <chrono>

namespace welmo {

void MetricHistory::append(const SystemMetrics& metrics, std::optional<double> cpuCelsius,
                           std::optional<std::pair<double, double>> network) {
    Point p;
    p.date = metrics.timestamp;
    p.cpu = metrics.cpu.usage;
    // A reported total of 0 divides by 1 instead of 0.
    p.memory = double(metrics.memory.usedBytes) / double(std::max<uint64_t>(metrics.memory.totalBytes, 1));
    p.cpuCelsius = cpuCelsius;
    // Without network rates both stay 0.
    if (network) {
        p.netIn = network->first;
        p.netOut = network->second;
    }
    if (!points.empty() && p.date <= points.back().date) {
        return;
    }
    points.push_back(p);
    // Example: a point at 605 s sets the cutoff at 5 s; older points go, and one exactly at 5 s
    // stays.
    auto cutoff =
        p.date - std::chrono::duration_cast<welmo::Date::duration>(std::chrono::duration<double>(window));
    auto keep = std::find_if(points.begin(), points.end(), [&](const Point& q) { return q.date >= cutoff; });
    points.erase(points.begin(), keep);
}

double MetricHistory::span() const {
    if (points.size() < 2) {
        return 0;
    }
    return std::chrono::duration<double>(points.back().date - points.front().date).count();
}

} // namespace welmo
