/*
 * Tests the menu-bar label builders. statusLabel takes an optional snapshot, a traffic history, a
 * comma list of metrics and the layout. It gives the bare gauge symbol before any sample, text
 * beside the gauge when the processor is the only part left, and otherwise an image made of parts.
 * metricLabel does the same for one metric's own item. compactRate, TrafficHistory and sparkbars
 * supply the short rate texts and the small bar charts that the network part draws.
 */
#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "core/compact/CompactStatus.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;
using test_snapshots::GiB;

namespace {

// Builds a busy snapshot on top of the quiet test machine, with fixed sensor readings so the
// expected texts can be worked out. 7 * GiB / 2 is 3.5 GiB used, shown as "3,5 ГБ". 47.9 °C
// appears as 47, and 42.4 W appears as "42 Вт".
WelmoSnapshot busyAt(double cpu) {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.metrics.cpu.usage = cpu;
    s.metrics.memory.usedBytes = 7 * GiB / 2;
    s.assessment.level = LoadLevel::busy;
    s.sensors = SensorReport{};
    s.sensors->cpuCelsius = 47.9;
    s.sensors->systemWatts = 42.4;
    s.sensors->networkInBytesPerSec = 2048;
    s.sensors->networkOutBytesPerSec = 1048576;
    return s;
}

// Shorthand for a text part with an optional symbol name. nullopt gives a part with no icon, which
// is how the processor part of the combined label is expected.
TextPart text(std::optional<std::string> symbol, std::string value) {
    return TextPart{std::move(symbol), std::move(value)};
}

} // namespace

TEST(StatusLabel, BeforeTheFirstSampleTheEmptyGauge) {
    // A null snapshot gives the empty gauge as a plain symbol, even though two metrics are asked
    // for.
    auto label = statusLabel(nullptr, {}, "cpu,memory", BarLayout::together, NetworkStyle::numbers);
    EXPECT_EQ(label.style, BarLabel::Style::symbol);
    EXPECT_EQ(label.symbol, "gauge.with.dots.needle.0percent");
}

TEST(StatusLabel, ProcessorAloneIsTextBesideTheGauge) {
    auto s = busyAt(0.37);
    // Usage 0.37 prints "37%". The busy level picks the 50percent gauge. The tooltip is exactly
    // what statusTooltip builds for the same snapshot.
    auto label = statusLabel(&s, {}, "cpu", BarLayout::together, NetworkStyle::numbers);
    EXPECT_EQ(label.style, BarLabel::Style::textAndIcon);
    EXPECT_EQ(label.text, "37%");
    EXPECT_EQ(label.symbol, "gauge.with.dots.needle.50percent");
    EXPECT_EQ(label.tooltip, statusTooltip(s));
}

// The tooltip joins the level and each reading with " · ". Health, the disk line and the
// temperature appear only when their sources are present. A NaN temperature drops only its own
// part.
TEST(StatusTooltip, EachReadingInWordsThoseNotReadLeftOut) {
    auto all = busyAt(0.37);
    all.health = Health{};
    all.health->score = 87;
    test_snapshots::setFreeGB(all.metrics, 12.6);
    auto bare = all;
    bare.health.reset();
    bare.sensors.reset();
    bare.metrics.volumes.clear();
    auto noTemperature = all;
    noTemperature.sensors->cpuCelsius = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        WelmoSnapshot snapshot;
        const char* tooltip;
    } cases[] = {
        {"all", all,
         "Компьютер занят · здоровье 87 · процессор 37% · память 3,5 ГБ из 16,0 ГБ · диск: свободно 12,6 ГБ "
         "из "
         "500,0 ГБ · 47 °C"},
        {"bare", bare, "Компьютер занят · процессор 37% · память 3,5 ГБ из 16,0 ГБ"},
        {"no temperature", noTemperature,
         "Компьютер занят · здоровье 87 · процессор 37% · память 3,5 ГБ из 16,0 ГБ · диск: свободно 12,6 ГБ "
         "из 500,0 ГБ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusTooltip(c.snapshot), c.tooltip) << c.what;
    }
}

TEST(StatusLabel, PartsFollowTheSettings) {
    auto s = busyAt(0.37);
    TrafficHistory traffic;
    traffic.append(s.sensors);
    // Both parts carry the same rates and samples. The last field is false for plain rates and
    // true for the chart form, which the bars network style expects.
    TrafficPart rates{2048, 1048576, traffic.samples, false};
    TrafficPart charts{2048, 1048576, traffic.samples, true};
    struct Case {
        const char* bar;
        BarLayout layout;
        NetworkStyle style;
        std::vector<BarPart> parts;
    } cases[] = {
        {"memory", BarLayout::together, NetworkStyle::numbers, {text("memorychip", "3,5 ГБ")}},
        {"", BarLayout::together, NetworkStyle::numbers, {}},
        {"memory,cpu", BarLayout::separate, NetworkStyle::numbers, {}},
        {"health,memory,cpu",
         BarLayout::together,
         NetworkStyle::numbers,
         {text(std::nullopt, "37%"), text("memorychip", "3,5 ГБ")}},
        {"network", BarLayout::together, NetworkStyle::numbers, {rates}},
        {"network,power", BarLayout::together, NetworkStyle::bars, {charts, text("bolt", "42 Вт")}},
        {"temperature,cpu",
         BarLayout::together,
         NetworkStyle::numbers,
         {text(std::nullopt, "37%"), text("thermometer.medium", "47°")}},
    };
    // In the together layout the listed health gives no part, and the separate layout gives no
    // parts at all. The processor part has no symbol and comes first whatever the list order, so
    // "temperature,cpu" still starts with "37%". The style is image even when the part list is
    // empty.
    for (const auto& c : cases) {
        auto label = statusLabel(&s, traffic, c.bar, c.layout, c.style);
        EXPECT_EQ(label.style, BarLabel::Style::image) << c.bar;
        EXPECT_EQ(label.level, LoadLevel::busy) << c.bar;
        EXPECT_EQ(label.parts, c.parts) << c.bar;
    }
}

TEST(StatusLabel, WithoutSensorsTheirMetricsAreLeftOut) {
    auto s = busyAt(0.37);
    s.sensors.reset();
    // Without sensors, temperature, network and power are dropped, so only the memory part is
    // left.
    auto label =
        statusLabel(&s, {}, "memory,temperature,network,power", BarLayout::together, NetworkStyle::numbers);
    EXPECT_EQ(label.parts, std::vector<BarPart>{text("memorychip", "3,5 ГБ")});
    // The processor is then the only part: the text style again.
    auto cpu = statusLabel(&s, {}, "cpu,temperature,network", BarLayout::together, NetworkStyle::numbers);
    EXPECT_EQ(cpu.style, BarLabel::Style::textAndIcon);
}

TEST(StatusLabel, GaugeOfEachLevel) {
    struct Case {
        std::optional<LoadLevel> level;
        const char* symbol;
    } cases[] = {
        {std::nullopt, "gauge.with.dots.needle.0percent"},
        {LoadLevel::ok, "gauge.with.dots.needle.33percent"},
        {LoadLevel::busy, "gauge.with.dots.needle.50percent"},
        {LoadLevel::overloaded, "gauge.with.dots.needle.67percent"},
        {LoadLevel::critical, "exclamationmark.triangle.fill"},
    };
    for (const auto& c : cases) {
        // No level gives the same empty gauge as the label before the first sample. Critical
        // switches from a gauge to a warning triangle.
        EXPECT_STREQ(levelGaugeSymbol(c.level), c.symbol);
    }
}

TEST(MetricLabel, OneValueOrThePlainSymbol) {
    auto s = busyAt(0.37);
    auto bare = busyAt(0.37);
    bare.sensors.reset();
    struct Case {
        const WelmoSnapshot* snapshot;
        BarMetric metric;
        BarLabel::Style style;
        std::string symbol;
        std::vector<BarPart> parts;
    } cases[] = {
        {nullptr, BarMetric::cpu, BarLabel::Style::symbol, "cpu", {}},
        {nullptr, BarMetric::memory, BarLabel::Style::symbol, "memorychip", {}},
        {&s, BarMetric::cpu, BarLabel::Style::image, "", {text("cpu", "37%")}},
        {&s, BarMetric::memory, BarLabel::Style::image, "", {text("memorychip", "3,5 ГБ")}},
        {&bare, BarMetric::temperature, BarLabel::Style::symbol, "thermometer.medium", {}},
        {&bare, BarMetric::network, BarLabel::Style::symbol, "arrow.up.arrow.down", {}},
        {&bare, BarMetric::power, BarLabel::Style::symbol, "bolt", {}},
        {&s, BarMetric::network, BarLabel::Style::image, "", {TrafficPart{2048, 1048576, {}, false}}},
    };
    for (const auto& c : cases) {
        // Without a snapshot, or without the sensors the metric needs, the item shows only that
        // metric's symbol. With a value, the symbol moves into the single part and label.symbol is
        // empty. In every case here the level is unset and the tooltip is the metric's title.
        auto label = metricLabel(c.snapshot, {}, c.metric, NetworkStyle::numbers);
        EXPECT_EQ(label.style, c.style) << rawValue(c.metric);
        EXPECT_EQ(label.symbol, c.symbol) << rawValue(c.metric);
        EXPECT_EQ(label.parts, c.parts) << rawValue(c.metric);
        EXPECT_FALSE(label.level) << rawValue(c.metric);
        EXPECT_EQ(label.tooltip, title(c.metric));
    }
}

// Below 1024 B/s the text is "0". Kibibytes stay whole up to "1024K", since 1048575 / 1024 rounds
// up. From 1 MiB one decimal is shown while the value is under 100 MiB. At 100 MiB whole megabytes
// take over, so 241172480 / 1048576 gives "230M". Negative, NaN and infinite rates all print "0".
TEST(CompactRate, FourCharactersOrSo) {
    struct Case {
        double rate;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1023.9, "0"},
        {1024, "1K"},
        {524288, "512K"},
        {1048575, "1024K"},
        {1048576, "1,0M"},
        {1572864, "1,5M"},
        {104857599, "100,0M"},
        {104857600, "100M"},
        {241172480, "230M"},
        {-5, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compactRate(c.rate), c.text) << c.rate;
    }
}

// append ignores nullopt and keeps at most fourteen (in, out) pairs, dropping the oldest. After
// fifteen appends, the first pair left is (2, 102). splitRates returns the outs first, then the
// ins.
TEST(TrafficHistory, KeepsTheLastFourteen) {
    TrafficHistory h;
    h.append(std::nullopt);
    EXPECT_TRUE(h.samples.empty());
    SensorReport r;
    for (int i = 1; i <= 15; ++i) {
        r.networkInBytesPerSec = i;
        r.networkOutBytesPerSec = 100 + i;
        h.append(r);
    }
    ASSERT_EQ(h.samples.size(), 14u);
    EXPECT_EQ(h.samples.front(), std::make_pair(2.0, 102.0));
    EXPECT_EQ(h.samples.back(), std::make_pair(15.0, 115.0));
    auto [outs, ins] = h.splitRates();
    EXPECT_EQ(outs.front(), 102.0);
    EXPECT_EQ(ins.back(), 15.0);
    h.append(std::nullopt);
    EXPECT_EQ(h.samples.size(), 14u);
}

TEST(Sparkbars, RightAlignedAgainstTheLargestRate) {
    // Slots of 35 / 14 = 2.5 points, bars 2 points wide.
    auto bars = sparkbars({0, 65536, 131072}, 35, 7.5);
    // Three values take the last three of the fourteen slots, 11 to 13, each bar inset 0.25 into
    // its slot. Heights scale to the largest rate, so 65536 of 131072 gives 3.75 of 7.5. y is 7.5
    // minus the height, so the bars stand on the bottom edge. Zero still gets the 1-point minimum,
    // drawn at y 6.5.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0], (BarRect{2.5 * 11 + 0.25, 6.5, 2.0, 1.0}));
    EXPECT_EQ(bars[1], (BarRect{2.5 * 12 + 0.25, 3.75, 2.0, 3.75}));
    EXPECT_EQ(bars[2], (BarRect{2.5 * 13 + 0.25, 0, 2.0, 7.5}));

    // Below the 64 KiB/s floor an idle line stays low.
    auto idle = sparkbars({1000, 32768}, 14, 10);
    ASSERT_EQ(idle.size(), 2u);
    // When every rate is below 64 KiB/s, the floor sets the scale instead. 32768 is half of the
    // floor, so the bar is half of height 10, which is 5.0.
    EXPECT_EQ(idle[1].height, 5.0);
    // One point wide at least, and one point high for a rate of zero or no number.
    auto narrow = sparkbars({0, std::numeric_limits<double>::quiet_NaN(), -7}, 7, 10);
    // A width of 7 gives slots of 0.5 points, so the bar width is raised to 1. Zero, NaN and
    // negative rates all take the 1-point minimum height.
    for (const auto& b : narrow) {
        EXPECT_EQ(b.width, 1.0);
        EXPECT_EQ(b.height, 1.0);
    }
    EXPECT_TRUE(sparkbars({}, 35, 7.5).empty());
}

TEST(Sparkbars, OnlyTheLastFourteenAreDrawn) {
    std::vector<double> values;
    for (int i = 0; i < 20; ++i) {
        values.push_back(65536.0 * i);
    }
    // Of twenty values only the last fourteen are drawn, 65536·6 to 65536·19. A width of 14 gives
    // one-point slots, so the first bar starts at 0.25.
    auto bars = sparkbars(values, 14, 19);
    ASSERT_EQ(bars.size(), 14u);
    EXPECT_EQ(bars.front().x, 0.25);
    // The largest of all values sets the scale: 19 · 6/19.
    EXPECT_DOUBLE_EQ(bars.front().height, 6.0);
    EXPECT_DOUBLE_EQ(bars.back().height, 19.0);
}
