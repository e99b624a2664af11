/*
 * Checks that the tray scene keeps its items, labels and tray icons in step with the settings.
 * Each test builds a Scene, which backs Settings with an in-memory store, has the monitor sample
 * one fixed busy snapshot, and records every line the scene reports. Tests change settings through
 * Settings, or write the store directly, and then read the items back; tests that need figures
 * first wait for a sample. In every case shown, item 0 is the main item with no metric, and the
 * separate layout adds one item per listed metric.
 */
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/ui/QtApp.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::MemoryUserDefaults;

namespace {

using Metrics = std::vector<std::optional<BarMetric>>;

// CPU at 0.37 shows as "37%"; 7 * GiB / 2 is 3.5 GiB, shown as "3,5 ГБ"; the level is busy;
// network is 3 MiB/s in and 200 KiB/s out.
WelmoSnapshot busyAt37() {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.metrics.cpu.usage = 0.37;
    s.metrics.memory.usedBytes = 7 * test_snapshots::GiB / 2;
    s.assessment.level = LoadLevel::busy;
    s.sensors.emplace();
    s.sensors->networkInBytesPerSec = 3 * 1048576.0;
    s.sensors->networkOutBytesPerSec = 200 * 1024.0;
    return s;
}

MonitorServices fakeMachine() {
    // Only sampling is replaced, so every sample the monitor takes returns the same snapshot.
    auto services = MonitorServices::inert();
    services.sample = [] { return busyAt37(); };
    return services;
}

// One entry per item in scene order; the main item has no metric and gives nullopt.
Metrics metricsOf(const TrayScene& scene) {
    Metrics out;
    for (const auto& item : scene.items()) {
        out.push_back(item->metric());
    }
    return out;
}

// Members are destroyed in reverse order, so the scene goes first and its callbacks never reach a
// destroyed field; the store must precede settings, which take it at construction.
struct Scene {
    MemoryUserDefaults store;
    Settings settings{store};
    std::vector<std::string> lines;
    bool tray = true;
    std::unique_ptr<TrayScene> scene;

    explicit Scene(std::map<std::string, std::string> values = {}, bool trayThere = true) : tray(trayThere) {
        test_ui::app();
        // The values are in the store before the scene is built, so its first items already follow
        // them.
        store.values = std::move(values);
        scene = std::make_unique<TrayScene>(
            settings, fakeMachine(), [this] { return tray; },
            [this](const std::string& line) { lines.push_back(line); });
    }
    // False if waitFor gives up before the monitor holds a snapshot.
    bool sampled() {
        return test_ui::waitFor([&] { return scene->monitor().core().snapshot().has_value(); });
    }
};

} // namespace

TEST(TrayScene, SeparateLayoutMakesAnItemPerListedMetric) {
    Scene s({{"barLayout", "separate"}, {"barMetrics", "memory,cpu"}});
    // Listed as memory,cpu, yet the items come as cpu then memory: their order does not follow the
    // text.
    EXPECT_EQ(metricsOf(*s.scene), (Metrics{std::nullopt, BarMetric::cpu, BarMetric::memory}));

    s.settings.setText("barMetrics", "memory");
    EXPECT_EQ(metricsOf(*s.scene), (Metrics{std::nullopt, BarMetric::memory}));
    s.settings.setText("barLayout", "together");
    EXPECT_EQ(metricsOf(*s.scene), (Metrics{std::nullopt}));
    // The together layout drops the metric items, but the stored list stays as it was.
    EXPECT_EQ(s.store.values["barMetrics"], "memory");
}

// Items whose metric stays listed are the same objects after a change, not rebuilt ones.
TEST(TrayScene, ItemsThatStayAreKept) {
    Scene s({{"barLayout", "separate"}, {"barMetrics", "cpu"}});
    const TrayItem* main = s.scene->items()[0].get();
    const TrayItem* cpu = s.scene->items()[1].get();
    s.settings.setText("barMetrics", "cpu,health");
    ASSERT_EQ(s.scene->items().size(), 3u);
    EXPECT_EQ(s.scene->items()[0].get(), main);
    EXPECT_EQ(s.scene->items()[1].get(), cpu);
}

TEST(TrayScene, TheProcessorAloneReadsItsPercentBesideTheGauge) {
    Scene s;
    // Before any sample, the gauge reads 0 percent.
    EXPECT_EQ(s.scene->items()[0]->label().symbol, "gauge.with.dots.needle.0percent");
    ASSERT_TRUE(s.sampled());
    const auto& label = s.scene->items()[0]->label();
    EXPECT_EQ(label.style, BarLabel::Style::textAndIcon);
    EXPECT_EQ(label.text, "37%");
    // 37 percent puts the needle at the 50 percent mark.
    EXPECT_EQ(label.symbol, "gauge.with.dots.needle.50percent");
    // One square slot: the figure, the level as its mark.
    const auto& item = *s.scene->items()[0];
    ASSERT_EQ(item.slotCount(), 1u);
    EXPECT_EQ(item.tiles()[0].rows, (std::vector<SlotValue>{{"37", "%"}}));
    EXPECT_EQ(item.tiles()[0].level, LoadLevel::busy);
    EXPECT_FALSE(item.slotImage(0, 22).isNull());
    ASSERT_NE(item.trayIcon(0), nullptr);
    EXPECT_EQ(item.trayIcon(0)->toolTip().toStdString(), label.tooltip);
    EXPECT_EQ(Monitor::shared(), &s.scene->monitor());
}

TEST(TrayScene, AChangedSettingRedrawsTheLabel) {
    Scene s;
    ASSERT_TRUE(s.sampled());
    s.settings.setText("barMetrics", "cpu,memory");
    const auto& label = s.scene->items()[0]->label();
    EXPECT_EQ(label.style, BarLabel::Style::image);
    ASSERT_EQ(label.parts.size(), 2u);
    // With two metrics the label becomes an image of parts; the second part is memory at 3.5 GiB.
    EXPECT_EQ(std::get<TextPart>(label.parts[1]).value, "3,5 ГБ");
}

TEST(TrayScene, WithoutATraySamplingGoesOnAndOneLineSaysSo) {
    Scene s({}, false);
    ASSERT_TRUE(s.sampled());
    // Refreshing again after the sample still leaves a single line.
    s.scene->refresh();
    EXPECT_EQ(s.lines, (std::vector<std::string>{
                           "no system tray is available; sampling goes on without a tray item"}));
    // The label is known; nothing is drawn for a tray that is not there.
    EXPECT_EQ(s.scene->items()[0]->label().text, "37%");
    EXPECT_EQ(s.scene->items()[0]->slotCount(), 0u);
}

TEST(TrayScene, TheLabelAndTooltipFollowEachChangeAtTheNextRefresh) {
    Scene s;
    ASSERT_TRUE(s.sampled());
    // Recomputed on each call from the current settings, so each change is compared against its
    // own expected label.
    auto expected = [&] {
        const auto& core = s.scene->monitor().core();
        return statusLabel(&*core.snapshot(), core.traffic(), s.settings.barMetrics(), s.settings.barLayout(),
                           s.settings.barNetworkStyle());
    };
    auto shown = [&](const std::string& what) {
        s.scene->refresh();
        const auto& item = *s.scene->items()[0];
        EXPECT_EQ(item.label(), expected()) << what;
        ASSERT_NE(item.trayIcon(0), nullptr) << what;
        EXPECT_EQ(item.trayIcon(0)->toolTip().toStdString(), item.label().tooltip) << what;
    };
    struct Change {
        const char* key;
        std::optional<std::string> value; // none: removed
    } changes[] = {
        {"barMetrics", "cpu,memory,network"}, {"barNetworkStyle", "bars"},  {"barMetrics", "network"},
        {"barNetworkStyle", std::nullopt},    {"barMetrics", std::nullopt},
    };
    for (const auto& c : changes) {
        // Removing a key brings back its default.
        c.value ? s.settings.setText(c.key, *c.value) : s.settings.remove(c.key);
        shown(std::string(c.key) + "=" + c.value.value_or("(removed)"));
    }
    // What another program stored comes in with the next write of any setting.
    s.store.values["barMetrics"] = "memory";
    // This write goes through Settings and makes the scene pick up the barMetrics value written
    // straight into the store.
    s.settings.setInteger("menuPage", 2);
    shown("barMetrics stored meanwhile");
    const auto& parts = s.scene->items()[0]->label().parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(std::get<TextPart>(parts[0]).value, "3,5 ГБ");
}
