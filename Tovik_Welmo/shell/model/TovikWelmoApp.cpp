/*
 * Derives the menu-bar items from the settings alone: items asks isMetricShown for each metric,
 * and metricHidden writes the changed list back, which observers of the settings then hear.
 */
#include "Tovik_Welmo/shell/model/TovikWelmoApp.hpp"

#include <algorithm>

namespace welmo::TovikWelmoApp {

std::vector<Item> items(const Settings& settings) {
    // The main item comes first, and metrics follow the order of kAllBarMetrics, not their order
    // in the stored list.
    std::vector<Item> out{Item{}};
    for (BarMetric m : kAllBarMetrics) {
        if (isMetricShown(settings, m)) {
            out.push_back(Item{m});
        }
    }
    return out;
}

bool isMetricShown(const Settings& settings, BarMetric metric) {
    if (settings.barLayout() != BarLayout::separate) {
        return false;
    }
    auto list = parseBarMetrics(settings.barMetrics());
    return std::find(list.begin(), list.end(), metric) != list.end();
}

void metricHidden(Settings& settings, BarMetric metric, bool shown) {
    if (shown || !isMetricShown(settings, metric)) {
        return;
    }
    settings.setText(SettingsKeys::barMetrics, toggleBarMetric(settings.barMetrics(), metric));
}

} // namespace welmo::TovikWelmoApp
