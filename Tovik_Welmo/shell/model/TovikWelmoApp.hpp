#pragma once
// Which menu-bar items exist: the main item always, and in the separate layout one item per listed
// metric. The settings alone decide; the views follow them.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/tray/model/BarMetric.hpp"

#include <optional>
#include <vector>

namespace welmo::TovikWelmoApp {

// One menu-bar item: the main item (no metric) or the item of one metric.
struct Item {
    std::optional<BarMetric> metric;
    bool operator==(const Item&) const = default;
};

// The main item first, then the shown metrics' items in canonical order.
std::vector<Item> items(const Settings& settings);

// True exactly in the separate layout while "barMetrics" lists the metric.
bool isMetricShown(const Settings& settings, BarMetric metric);
// The menu bar took the metric's item away (shown false): the metric leaves "barMetrics". Putting
// an item back, or a metric not shown, changes nothing.
void metricHidden(Settings& settings, BarMetric metric, bool shown);

} // namespace welmo::TovikWelmoApp
