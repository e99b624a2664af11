/*
 * Checks `BarMetricsMenu` over `Settings` backed by an in-memory store. The menu lists its actions
 * in a fixed order, and triggering an action writes the "barMetrics", "barLayout" or
 * "barNetworkStyle" key. `sync()` reads the store back into the actions' check states.
 */
#include "Tovik_Welmo/tray/ui/BarMetricsMenu.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/ui/QtApp.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::MemoryUserDefaults;

TEST(BarMetricsMenu, ItemsInTheirOrder) {
    test_ui::app();
    MemoryUserDefaults store;
    Settings settings(store);
    BarMetricsMenu menu(settings);
    EXPECT_EQ(menu.title(), "В трее");
    QStringList texts;
    for (QAction* a : menu.actions()) {
        texts << a->text();
    }
    EXPECT_EQ(texts, (QStringList{"Процессор", "Память", "Температура", "Диск", "Сеть", "Потребление",
                                  "Здоровье", "Показывать", "Вместе, одним значком", "Каждую отдельно",
                                  "Сеть: исходящий над входящим", "Сеть цифрами", "Сеть столбиками"}));
}

TEST(BarMetricsMenu, ChoicesWriteTheSettings) {
    test_ui::app();
    MemoryUserDefaults store;
    Settings settings(store);
    BarMetricsMenu menu(settings);
    // With an empty store, the defaults are cpu shown, together and numbers.
    EXPECT_TRUE(menu.metricAction(BarMetric::cpu)->isChecked());
    EXPECT_TRUE(menu.layoutAction(BarLayout::together)->isChecked());
    EXPECT_TRUE(menu.styleAction(NetworkStyle::numbers)->isChecked());

    // Each trigger toggles one metric. The metrics are stored comma-separated: adding memory to
    // the default cpu gives "cpu,memory".
    menu.metricAction(BarMetric::memory)->trigger();
    EXPECT_EQ(store.values["barMetrics"], "cpu,memory");
    menu.metricAction(BarMetric::cpu)->trigger();
    EXPECT_EQ(store.values["barMetrics"], "memory");
    // No metric is kept against the owner's wish: the last one goes too.
    menu.metricAction(BarMetric::memory)->trigger();
    EXPECT_EQ(store.values["barMetrics"], "");

    menu.layoutAction(BarLayout::separate)->trigger();
    EXPECT_EQ(store.values["barLayout"], "separate");
    menu.styleAction(NetworkStyle::bars)->trigger();
    EXPECT_EQ(store.values["barNetworkStyle"], "bars");

    // The store is replaced directly and has no "barNetworkStyle" key, so after `sync()` the style
    // falls back to numbers.
    store.values = {{"barMetrics", "health,disk"}, {"barLayout", "together"}};
    menu.sync();
    EXPECT_TRUE(menu.metricAction(BarMetric::disk)->isChecked());
    EXPECT_TRUE(menu.metricAction(BarMetric::health)->isChecked());
    EXPECT_FALSE(menu.metricAction(BarMetric::cpu)->isChecked());
    EXPECT_TRUE(menu.layoutAction(BarLayout::together)->isChecked());
    EXPECT_FALSE(menu.layoutAction(BarLayout::separate)->isChecked());
    EXPECT_TRUE(menu.styleAction(NetworkStyle::numbers)->isChecked());
}
