/*
 * Checks the Settings layer over an in-memory user-defaults store. Typed reads fall back to a
 * default when a value is missing or names no known case. Writes notify each observer once per
 * real change. A subscription may be dropped while its own notification runs, or outlive its
 * Settings. A KeptSetting follows any change. The store's values map is edited directly to stand
 * for values written by other programs, because each read looks at the store afresh.
 */
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::MemoryUserDefaults;

TEST(Settings, MissingOrUnknownValuesReadAsDefaults) {
    MemoryUserDefaults store;
    Settings settings(store);
    EXPECT_EQ(settings.barMetrics(), "cpu");
    EXPECT_EQ(settings.barLayout(), BarLayout::together);
    EXPECT_EQ(settings.barNetworkStyle(), NetworkStyle::numbers);
    EXPECT_EQ(settings.menuPage(), MenuPage::load);
    EXPECT_EQ(settings.meterStyle(), MeterStyle::bars);
    EXPECT_FALSE(settings.terminalSecureInput());

    // Matching is exact, so each of these reads its default: "Separate" by its case, "bars " by
    // its trailing space, "4" by naming no page and "yes" by not being a boolean word. "dials" is
    // a known meter style and is read.
    store.values = {{"barMetrics", ""}, {"barLayout", "Separate"}, {"barNetworkStyle", "bars "},
                    {"menuPage", "4"},  {"meterStyle", "dials"},   {"terminalSecureInput", "yes"}};
    // An empty list is a value of its own; the others name no case.
    EXPECT_EQ(settings.barMetrics(), "");
    EXPECT_EQ(settings.barLayout(), BarLayout::together);
    EXPECT_EQ(settings.barNetworkStyle(), NetworkStyle::numbers);
    EXPECT_EQ(settings.menuPage(), MenuPage::load);
    EXPECT_EQ(settings.meterStyle(), MeterStyle::dials);
    EXPECT_FALSE(settings.terminalSecureInput());

    // Exact lower-case names and a known page number read as their cases; page "3" maps to
    // MenuPage::log.
    store.values = {{"barLayout", "separate"},
                    {"barNetworkStyle", "bars"},
                    {"menuPage", "3"},
                    {"terminalSecureInput", "true"}};
    EXPECT_EQ(settings.barLayout(), BarLayout::separate);
    EXPECT_EQ(settings.barNetworkStyle(), NetworkStyle::bars);
    EXPECT_EQ(settings.menuPage(), MenuPage::log);
    EXPECT_TRUE(settings.terminalSecureInput());
}

// With a default of 7, integer reads accept only a plain signed decimal. A leading space, a
// fraction, an empty string, a word or a number beyond int64 all give the default. With a default
// of true, only "0" and "false" read false among these cases.
TEST(Settings, TypedReads) {
    MemoryUserDefaults store;
    Settings settings(store);
    struct Case {
        const char* stored;
        int64_t integer;
        bool boolean;
    } cases[] = {
        {"12", 12, true},  {"-3", -3, true},
        {"1", 1, true},    {"0", 0, false},
        {"true", 7, true}, {"false", 7, false},
        {"1.5", 7, true},  {" 2", 7, true},
        {"", 7, true},     {"99999999999999999999", 7, true},
    };
    for (const auto& c : cases) {
        store.values["k"] = c.stored;
        EXPECT_EQ(settings.integer("k", 7), c.integer) << c.stored;
        EXPECT_EQ(settings.boolean("k", true), c.boolean) << c.stored;
    }
}

// A change is heard only when the stored text changes, so repeating a value or removing an absent
// key is silent. setInteger and setBoolean store text ("2", "true"), as the final map shows.
TEST(Settings, ObserversHearEachChangeOnce) {
    MemoryUserDefaults store;
    Settings settings(store);
    std::vector<std::string> heard;
    auto subscription = settings.observe([&](const std::string& key) { heard.push_back(key); });

    settings.setText("barMetrics", "cpu,memory");
    settings.setText("barMetrics", "cpu,memory"); // the same value: no change
    settings.setBoolean("terminalSecureInput", true);
    settings.setInteger("menuPage", 2);
    settings.remove("barMetrics");
    settings.remove("barMetrics"); // nothing left to remove
    EXPECT_EQ(heard,
              (std::vector<std::string>{"barMetrics", "terminalSecureInput", "menuPage", "barMetrics"}));
    EXPECT_EQ(store.values,
              (std::map<std::string, std::string>{{"menuPage", "2"}, {"terminalSecureInput", "true"}}));

    // Assigning an empty Subscription ends observation: the later write is still stored, but
    // nobody hears it, so the count stays at four.
    subscription = {};
    settings.setText("barLayout", "separate");
    EXPECT_EQ(heard.size(), 4u);
}

// Observers are told in the order they subscribed. Clearing b inside a's callback must keep b from
// hearing this same change, and the loop over observers must go on without it.
TEST(Settings, AnObserverMayStopObservingWhileTold) {
    MemoryUserDefaults store;
    Settings settings(store);
    int first = 0;
    int second = 0;
    Settings::Subscription a;
    Settings::Subscription b;
    a = settings.observe([&](const std::string&) {
        ++first;
        b = {}; // the second observer goes before its turn
    });
    b = settings.observe([&](const std::string&) { ++second; });
    settings.setText("x", "1");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

// Destroying a subscription after its Settings is gone must do nothing; the test passes if leaving
// the scope does not fail.
TEST(Settings, SubscriptionsOutliveTheSettings) {
    MemoryUserDefaults store;
    Settings::Subscription kept;
    {
        Settings settings(store);
        kept = settings.observe([](const std::string&) {});
    }
    // Going after the settings is harmless.
}

// The reader's result is refreshed whenever Settings reports a change to any key, not only the one
// it reads. So a value put straight into the store is seen only after the next write through
// Settings, here to menuPage. After the key is removed, the reader gives its own default of 0.
TEST(Settings, AKeptSettingIsReadAgainAfterAnyChange) {
    MemoryUserDefaults store;
    Settings settings(store);
    store.values["lowDiskGB"] = "5";
    KeptSetting<int64_t> kept(settings, [](const Settings& s) { return s.integer("lowDiskGB", 0); });
    EXPECT_EQ(kept.get(), 5);

    settings.setInteger("lowDiskGB", 7);
    EXPECT_EQ(kept.get(), 7);
    // Another program's value comes in with a write of another key, as the store reads it then.
    store.values["lowDiskGB"] = "9";
    settings.setText("menuPage", "1");
    EXPECT_EQ(kept.get(), 9);
    settings.remove("lowDiskGB");
    EXPECT_EQ(kept.get(), 0);
}
