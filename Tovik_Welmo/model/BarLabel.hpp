#pragma once
// What a menu-bar item shows: the parts of its label for a snapshot and the settings, the short
// history of network rates behind its bar charts, and the geometry of those charts. Painting the
// label belongs to the views.

#include "Tovik_Welmo/model/BarMetric.hpp"
#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/SensorReport.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace welmo {

enum class BarLayout { together, separate };
enum class NetworkStyle { numbers, bars };

const char* rawValue(BarLayout layout);
const char* rawValue(NetworkStyle style);
std::optional<BarLayout> barLayoutFromRaw(std::string_view raw);
std::optional<NetworkStyle> networkStyleFromRaw(std::string_view raw);

// The last network rates (incoming, outgoing) in bytes per second, oldest first.
struct TrafficHistory {
    static constexpr size_t kCapacity = 14;
    std::vector<std::pair<double, double>> samples;

    // Without a sensor report nothing changes; otherwise the report's rates are added and only the
    // last kCapacity pairs kept.
    void append(const std::optional<SensorReport>& report);
    // (outgoing rates, incoming rates), each in sample order.
    std::pair<std::vector<double>, std::vector<double>> splitRates() const;
    bool operator==(const TrafficHistory&) const = default;
};

// A rate in four characters or so: "0" below 1 KiB/s (and for no number), "512K", "1.5M", "230M".
std::string compactRate(double bytesPerSecond);

// One part of a label: a symbol with a value, or the two network rates.
struct TextPart {
    std::optional<std::string> symbol;
    std::string value;
    bool operator==(const TextPart&) const = default;
};
struct TrafficPart {
    double inBytes = 0;
    double outBytes = 0;
    std::vector<std::pair<double, double>> history;
    bool bars = false; // bar charts of the history instead of the two numbers
    bool operator==(const TrafficPart&) const = default;
};
using BarPart = std::variant<TextPart, TrafficPart>;

// The gauge drawn for a load level; with no level yet, the empty gauge.
const char* levelGaugeSymbol(std::optional<LoadLevel> level);

// A whole label.
struct BarLabel {
    enum class Style {
        symbol,      // the symbol alone (no snapshot yet, or no value)
        textAndIcon, // `text` beside the symbol `symbol`
        image,       // the gauge of `level` (when set) and the parts, drawn into one image
    };
    Style style = Style::symbol;
    std::string symbol;
    std::string text;
    std::optional<LoadLevel> level;
    std::vector<BarPart> parts;
    std::string tooltip;
    bool operator==(const BarLabel&) const = default;
};

// The main item's label. `snapshot` is null before the first sample; `bar` is the text of the
// setting "barMetrics".
BarLabel statusLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, std::string_view bar,
                     BarLayout layout, NetworkStyle style);
// The label of the item of one metric in the separate layout.
BarLabel metricLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, BarMetric metric,
                     NetworkStyle style);

// One bar of a chart, in points, y growing downwards.
struct BarRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const BarRect&) const = default;
};
// The bars of the last 14 values in a chart of the given size: right-aligned slots, heights against
// the largest value with a floor of 64 KiB/s, every bar at least one point high.
std::vector<BarRect> sparkbars(const std::vector<double>& values, double width, double height);

} // namespace welmo
