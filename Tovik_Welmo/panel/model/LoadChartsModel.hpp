#pragma once
// What the load page's history charts show, computed without a view: which sections appear, their
// header texts, colours, value ranges, axis marks and the series as the charts draw them, and the
// period caption. The view only lays these out and paints them.

#include "core/common/Date.hpp"
#include "core/monitor/MetricHistory.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

// The colours of the charts (and of the dial zones); the view's theme maps each to the appearance.
enum class ChartColor { blue, purple, orange, green, teal };

struct ChartPoint {
    Date date;
    double value = 0;
    bool operator==(const ChartPoint&) const = default;
};

// A mark of the y axis with its grid line and label.
struct AxisMark {
    double value = 0;
    std::string label;
    bool operator==(const AxisMark&) const = default;
};

struct ChartSection {
    enum class Kind { processor, memory, temperature, network };
    Kind kind = Kind::processor;
    std::string title;
    // The current reading, on the trailing side of the header row.
    std::string header;
    ChartColor color = ChartColor::blue;
    // The fixed y range; values above `high` are already drawn at `high`, values below `low` are
    // kept as they are.
    double low = 0;
    double high = 100;
    std::vector<AxisMark> marks;
    // The filled line; for the network section the incoming rate in MiB/s.
    std::vector<ChartPoint> series;
    // The network section's outgoing rate in MiB/s: a dashed line without an area.
    std::vector<ChartPoint> outgoing;
    bool operator==(const ChartSection&) const = default;
};

struct ChartLegend {
    std::string incoming; // green
    std::string outgoing; // teal
    std::string unit;     // secondary
    bool operator==(const ChartLegend&) const = default;
};

struct LoadChartsModel {
    // With fewer than two points only this caption shows.
    std::optional<std::string> collecting;
    // Processor, memory, then temperature and network when they apply.
    std::vector<ChartSection> sections;
    ChartLegend legend;
    std::string period;
    bool operator==(const LoadChartsModel&) const = default;
};

LoadChartsModel loadCharts(const MetricHistory& history, const WelmoSnapshot& snapshot);

// "За последние 59 с", "За последние 2 мин" from the span in seconds (cut towards zero).
std::string periodCaption(double spanSeconds);
// The top of the network chart in MiB/s: 1.1 × the largest rate, at least 0.11.
double networkTop(const MetricHistory& history);
// A network mark's label: whole numbers from a top of 10 up, one decimal below.
std::string networkMarkLabel(double value, double top);

// Ranges and markings of the single-series sections, the same for every sample.
inline constexpr double kTemperatureLow = 30;
inline constexpr double kTemperatureHigh = 110;
// The plot's height and the inset above it, in points.
inline constexpr double kChartHeight = 48;
inline constexpr double kChartInset = 6;

} // namespace welmo
