/*
 * Checks how the list of menu-bar items follows the stored barLayout and barMetrics settings. The
 * list always starts with the default main item, and only the "separate" layout adds one item per
 * listed metric. metricHidden rewrites barMetrics in the store when an item is taken away.
 */
#include "Tovik_Welmo/shell/model/TovikWelmoApp.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::MemoryUserDefaults;
using Item = TovikWelmoApp::Item;

// Metric items do not follow the stored order: "memory,cpu" yields cpu before memory, and
// "health,network" yields network before health. An unknown name such as "bogus" is dropped, an
// empty list adds nothing, and an absent barMetrics acts as cpu alone.
TEST(MenuBarItems, MainItemAlwaysAndOnePerMetricWhenSeparate) {
    struct Case {
        std::optional<std::string> layout;
        std::optional<std::string> bar;
        std::vector<Item> items;
    } cases[] = {
        {std::nullopt, std::nullopt, {Item{}}},
        {"separate", "memory,cpu", {Item{}, Item{BarMetric::cpu}, Item{BarMetric::memory}}},
        {"separate", "", {Item{}}},
        {"separate", std::nullopt, {Item{}, Item{BarMetric::cpu}}},
        {"together", "memory,cpu,network", {Item{}}},
        {"separate", "health,network,bogus", {Item{}, Item{BarMetric::network}, Item{BarMetric::health}}},
    };
    for (const auto& c : cases) {
        MemoryUserDefaults store;
        if (c.layout) {
            store.values["barLayout"] = *c.layout;
        }
        if (c.bar) {
            store.values["barMetrics"] = *c.bar;
        }
        Settings settings(store);
        EXPECT_EQ(TovikWelmoApp::items(settings), c.items)
            << c.layout.value_or("-") << " " << c.bar.value_or("-");
    }
}

// With shown false, the metric leaves the stored list only in the separate layout. With shown
// true, the list "memory,cpu" stays as it was. It also stays unchanged when the metric is not in
// the list, or when the layout is together.
TEST(MenuBarItems, TakingAnItemAwayDropsItsMetric) {
    struct Case {
        const char* layout;
        BarMetric metric;
        bool shown;
        const char* after;
    } cases[] = {
        {"separate", BarMetric::cpu, false, "memory"},
        {"separate", BarMetric::cpu, true, "memory,cpu"},
        {"separate", BarMetric::health, false, "memory,cpu"},
        {"together", BarMetric::cpu, false, "memory,cpu"},
    };
    for (const auto& c : cases) {
        MemoryUserDefaults store;
        store.values = {{"barLayout", c.layout}, {"barMetrics", "memory,cpu"}};
        Settings settings(store);
        TovikWelmoApp::metricHidden(settings, c.metric, c.shown);
        EXPECT_EQ(store.values["barMetrics"], c.after)
            << c.layout << " " << rawValue(c.metric) << " " << c.shown;
    }
}
