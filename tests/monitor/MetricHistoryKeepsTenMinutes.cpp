/*
 * Checks the rolling history of system samples. Each appended sample becomes a point holding a
 * processor share, a memory share, an optional temperature and in and out network rates; a sample
 * not later than the newest point is dropped, and points more than 600 seconds older than the
 * newest are trimmed. span() gives the seconds between the first and last points kept, and 0 for
 * zero or one point.
 */
#include "core/monitor/MetricHistory.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

const welmo::Date kStart = *welmo::parseISO8601("2026-12-12T13:00:00Z");

// Memory is passed as raw used and total figures, so the point's share is used over total: 4 of 16
// gives 0.25.
SystemMetrics metricsAt(double seconds, double usage = 0.5, uint64_t used = 4, uint64_t total = 16) {
    SystemMetrics m;
    m.timestamp =
        kStart + std::chrono::duration_cast<welmo::Date::duration>(std::chrono::duration<double>(seconds));
    m.cpu.usage = usage;
    m.memory.usedBytes = used;
    m.memory.totalBytes = total;
    return m;
}

// Seconds of each kept point after kStart, for comparing the window as plain numbers.
std::vector<double> offsets(const MetricHistory& h) {
    std::vector<double> out;
    for (const auto& p : h.points) {
        out.push_back(std::chrono::duration<double>(p.date - kStart).count());
    }
    return out;
}

} // namespace

TEST(MetricHistoryKeepsTenMinutes, BuildsPointsFromTheSample) {
    MetricHistory h;
    EXPECT_EQ(h.span(), 0.0);
    // The pair supplies the in and out rates that the point stores.
    h.append(metricsAt(0, 0.25, 4, 16), 61.5, std::make_pair(1000.0, 200.0));
    ASSERT_EQ(h.points.size(), 1u);
    EXPECT_EQ(h.span(), 0.0);
    const auto& p = h.points[0];
    EXPECT_EQ(p.cpu, 0.25);
    EXPECT_EQ(p.memory, 0.25);
    EXPECT_EQ(p.cpuCelsius, 61.5);
    EXPECT_EQ(p.netIn, 1000.0);
    EXPECT_EQ(p.netOut, 200.0);

    // No sensor report: no temperature, no traffic. No total memory: divided by 1.
    h.append(metricsAt(3, 0.1, 7, 0), std::nullopt, std::nullopt);
    const auto& q = h.points[1];
    EXPECT_FALSE(q.cpuCelsius);
    EXPECT_EQ(q.netIn, 0.0);
    EXPECT_EQ(q.netOut, 0.0);
    EXPECT_EQ(q.memory, 7.0);
}

TEST(MetricHistoryKeepsTenMinutes, SamplesNotAfterTheLastAreIgnored) {
    MetricHistory h;
    h.append(metricsAt(10), std::nullopt, std::nullopt);
    // An equal timestamp counts as not later, so the first sample's processor share of 0.5 stays.
    h.append(metricsAt(10, 0.9), std::nullopt, std::nullopt);
    h.append(metricsAt(5), std::nullopt, std::nullopt);
    ASSERT_EQ(h.points.size(), 1u);
    EXPECT_EQ(h.points[0].cpu, 0.5);
}

TEST(MetricHistoryKeepsTenMinutes, WindowDropsOnlyPointsOlderThanSixHundredSeconds) {
    MetricHistory a;
    for (double t : {0.0, 300.0, 600.0}) {
        a.append(metricsAt(t), std::nullopt, std::nullopt);
    }
    EXPECT_EQ(offsets(a), (std::vector<double>{0, 300, 600}));
    EXPECT_EQ(a.span(), 600.0);
    // At 601 the point at 0 is 601 s old and goes, while the one at 300 is exactly 301 s old and
    // stays, giving a span of 601 − 300.
    a.append(metricsAt(601), std::nullopt, std::nullopt);
    EXPECT_EQ(offsets(a), (std::vector<double>{300, 600, 601}));
    EXPECT_EQ(a.span(), 301.0);

    MetricHistory b;
    for (int i = 0; i <= 400; ++i) {
        b.append(metricsAt(3.0 * i), std::nullopt, std::nullopt);
    }
    // 401 samples 3 s apart reach 1200 s; those from 600 to 1200 inclusive stay, which is 201
    // points spanning 600 s.
    EXPECT_EQ(b.points.size(), 201u);
    EXPECT_EQ(b.span(), 600.0);
}
