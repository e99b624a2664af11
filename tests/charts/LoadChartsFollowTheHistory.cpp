// The history charts' sections, headers, ranges, series and caption, from a metric history and the
// latest snapshot.

#include "Tovik_Welmo/panel/model/LoadChartsModel.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Binary units let the model's headers come out as round figures, such as 3,5 ГБ and 1,5 МБ/с.
constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;
// Every point time is an offset from this start. The optional is dereferenced unchecked, so the
// test relies on the parse succeeding.
const Date kStart = *parseISO8601("2026-12-12T13:00:00Z");

Date at(double seconds) {
    return kStart + std::chrono::milliseconds(int64_t(seconds * 1000));
}

// Fields in order: time offset, CPU share from 0 to 1, a memory share fixed at 0.5 (drawn as 50),
// optional celsius, then incoming and outgoing bytes per second.
MetricHistory::Point point(double seconds, double cpu = 0.2, std::optional<double> celsius = std::nullopt,
                           double netIn = 0, double netOut = 0) {
    return {at(seconds), cpu, 0.5, celsius, netIn, netOut};
}

MetricHistory history(std::vector<MetricHistory::Point> points) {
    MetricHistory h;
    h.points = std::move(points);
    return h;
}

// The header figures come from here: 37%, 5 of 8 free cores, 3.5 of 16 GiB with pressure
// "warning". The sensor report adds 61.4 °C and 1.5 and 0.3 MiB/s.
WelmoSnapshot snapshot(bool sensors) {
    WelmoSnapshot s;
    s.metrics.cpu.usage = 0.37;
    s.metrics.cpu.freeCores = 5;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.usedBytes = uint64_t(3.5 * kGiB);
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.pressure = "warning";
    if (sensors) {
        SensorReport r;
        r.cpuCelsius = 61.4;
        r.networkInBytesPerSec = 1.5 * kMiB;
        r.networkOutBytesPerSec = 0.3 * kMiB;
        s.sensors = r;
    }
    return s;
}

// Lists the section kinds in display order, which the tests compare as a whole.
std::vector<ChartSection::Kind> kinds(const LoadChartsModel& m) {
    std::vector<ChartSection::Kind> out;
    for (const auto& s : m.sections) {
        out.push_back(s.kind);
    }
    return out;
}

using K = ChartSection::Kind;

} // namespace

TEST(LoadCharts, FewerThanTwoPointsOnlySayTheyCollect) {
    // Zero and one point both count as too few: no sections, no period, only the collecting text.
    for (size_t n : {0, 1}) {
        std::vector<MetricHistory::Point> points;
        for (size_t i = 0; i < n; ++i) {
            points.push_back(point(0, 0.5, 60, kMiB, kMiB));
        }
        auto m = loadCharts(history(points), snapshot(true));
        EXPECT_EQ(m.collecting, "Собираю данные…") << n;
        EXPECT_TRUE(m.sections.empty()) << n;
        EXPECT_TRUE(m.period.empty()) << n;
    }
}

TEST(LoadCharts, SectionsFollowWhatTheHistoryAndTheSnapshotCarry) {
    struct Case {
        const char* name;
        std::vector<MetricHistory::Point> points;
        bool sensors;
        std::vector<ChartSection::Kind> shown;
    } cases[] = {
        {"two points, no readings", {point(0), point(3)}, false, {K::processor, K::memory}},
        {"a single temperature is no curve", {point(0, 0.2, 50), point(3)}, false, {K::processor, K::memory}},
        {"two temperatures",
         {point(0, 0.2, 50), point(3), point(6, 0.2, 51)},
         false,
         {K::processor, K::memory, K::temperature}},
        {"a sensor report, no temperatures",
         {point(0), point(3)},
         true,
         {K::processor, K::memory, K::network}},
        {"everything",
         {point(0, 0.2, 50), point(3, 0.2, 51)},
         true,
         {K::processor, K::memory, K::temperature, K::network}},
    };
    for (const auto& c : cases) {
        auto m = loadCharts(history(c.points), snapshot(c.sensors));
        EXPECT_FALSE(m.collecting) << c.name;
        EXPECT_EQ(kinds(m), c.shown) << c.name;
        EXPECT_FALSE(m.period.empty()) << c.name;
        // The legend belongs to the network chart.
        EXPECT_EQ(m.legend.incoming.empty(), !c.sensors) << c.name;
    }
}

TEST(LoadCharts, HeadersDescribeTheSnapshotAndTheNewestTemperature) {
    // The snapshot's own 61.4 °C is not what the temperature header reads: the history's newest is.
    auto m = loadCharts(history({point(0, 0.2, 48.2), point(3, 0.3, 52.9), point(6, 0.4)}), snapshot(true));
    ASSERT_EQ(kinds(m), (std::vector{K::processor, K::memory, K::temperature, K::network}));
    EXPECT_EQ(m.sections[0].title, "Процессор");
    EXPECT_EQ(m.sections[0].header, "37% · свободно 5,0 из 8 ядер");
    EXPECT_EQ(m.sections[1].title, "Память");
    EXPECT_EQ(m.sections[1].header, "3,5 ГБ из 16,0 ГБ · давление: нехватка");
    EXPECT_EQ(m.sections[2].title, "Температура");
    EXPECT_EQ(m.sections[2].header, "процессор 52 °C");
    EXPECT_EQ(m.sections[3].title, "Сеть");
    EXPECT_EQ(m.sections[3].header, "↓ 1,5 ↑ 0,3 МБ/с");
    EXPECT_EQ(m.legend.incoming, "входящий");
    EXPECT_EQ(m.legend.outgoing, "исходящий");
    EXPECT_EQ(m.legend.unit, "МБ/с");
    // Halves of the processor share go away from zero.
    auto half = snapshot(false);
    // 0.125 gives 12.5%, which shows as "13%", so halves round away from zero.
    half.metrics.cpu.usage = 0.125;
    EXPECT_EQ(loadCharts(history({point(0), point(3)}), half).sections[0].header.substr(0, 4), "13% ");
}

TEST(LoadCharts, RangesColoursAndMarksOfEachSection) {
    // Processor and memory span 0 to 100 with marks at 0, 50 and 100. Temperature spans 30 to 110,
    // with the middle mark at 70. Network is green.
    auto m = loadCharts(history({point(0, 0.2, 50), point(3, 0.2, 51)}), snapshot(true));
    struct Expected {
        ChartColor color;
        double low;
        double high;
        std::vector<std::string> labels;
    } expected[] = {
        {ChartColor::blue, 0, 100, {"0", "50", "100"}},
        {ChartColor::purple, 0, 100, {"0", "50", "100"}},
        {ChartColor::orange, 30, 110, {"30", "70", "110"}},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& s = m.sections[i];
        EXPECT_EQ(s.color, expected[i].color) << i;
        EXPECT_EQ(s.low, expected[i].low) << i;
        EXPECT_EQ(s.high, expected[i].high) << i;
        std::vector<std::string> labels;
        for (const auto& mark : s.marks) {
            labels.push_back(mark.label);
        }
        EXPECT_EQ(labels, expected[i].labels) << i;
    }
    EXPECT_EQ(m.sections[3].color, ChartColor::green);
}

TEST(LoadCharts, ValuesOverTheTopAreDrawnAtTheTopAndValuesUnderTheFloorAsTheyAre) {
    auto m =
        loadCharts(history({point(0, 1.2, 25), point(3, 0.5, 120), point(6, -0.1, 70)}), snapshot(false));
    ASSERT_EQ(kinds(m), (std::vector{K::processor, K::memory, K::temperature}));
    const auto& cpu = m.sections[0].series;
    ASSERT_EQ(cpu.size(), 3u);
    EXPECT_EQ(cpu[0].value, 100);
    EXPECT_EQ(cpu[1].value, 50);
    EXPECT_DOUBLE_EQ(cpu[2].value, -10);
    EXPECT_EQ(cpu[1].date, at(3));
    EXPECT_EQ(m.sections[1].series[0].value, 50);
    const auto& t = m.sections[2].series;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].value, 25);
    EXPECT_EQ(t[1].value, 110);
    EXPECT_EQ(t[2].value, 70);
}

TEST(LoadCharts, PointsWithoutTemperatureAreLeftOutOfItsCurve) {
    auto m =
        loadCharts(history({point(0, 0.2, 40), point(3), point(6, 0.2, 41.5), point(9)}), snapshot(false));
    // Two points carry temperatures, so the chart shows only those two. The header takes the
    // newest, 41.5, truncated to 41.
    ASSERT_EQ(m.sections.size(), 3u);
    const auto& t = m.sections[2].series;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].date, at(0));
    EXPECT_EQ(t[1].date, at(6));
    EXPECT_EQ(m.sections[2].header, "процессор 41 °C");
}

TEST(LoadCharts, PeriodCaptionCutsTheSpan) {
    struct Case {
        double span;
        const char* text;
    } cases[] = {
        {0, "За последние 0 с"},     {59.9, "За последние 59 с"},  {60, "За последние 1 мин"},
        {150, "За последние 2 мин"}, {600, "За последние 10 мин"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(periodCaption(c.span), c.text) << c.span;
    }
    // The caption under the charts is the history's own span.
    auto m = loadCharts(history({point(0), point(59.9)}), snapshot(false));
    EXPECT_EQ(m.period, "За последние 59 с");
}

TEST(LoadCharts, NetworkTopAndLabelsFollowThePeak) {
    struct Case {
        const char* name;
        double peakMiB;
        double top;
        std::vector<std::string> labels;
    } cases[] = {
        {"9 MiB/s: one decimal", 9, 9.9, {"0,0", "5,0", "9,9"}},
        {"10 MiB/s: whole numbers", 10, 11, {"0", "6", "11"}},
        {"no traffic", 0, 0.11, {"0,0", "0,1", "0,1"}},
    };
    for (const auto& c : cases) {
        // The peak is on the outgoing side: both directions count.
        auto h = history({point(0, 0.2, std::nullopt, c.peakMiB / 2 * kMiB, 0),
                          point(3, 0.2, std::nullopt, 0, c.peakMiB * kMiB)});
        EXPECT_NEAR(networkTop(h), c.top, 1e-9) << c.name;
        auto m = loadCharts(h, snapshot(true));
        const auto& net = m.sections.back();
        ASSERT_EQ(net.kind, K::network) << c.name;
        EXPECT_EQ(net.low, 0) << c.name;
        EXPECT_NEAR(net.high, c.top, 1e-9) << c.name;
        std::vector<std::string> labels;
        for (const auto& mark : net.marks) {
            labels.push_back(mark.label);
        }
        EXPECT_EQ(labels, c.labels) << c.name;
        // Rates in MiB/s, not clamped; the outgoing line has its own series.
        ASSERT_EQ(net.series.size(), 2u);
        EXPECT_EQ(net.series[0].value, c.peakMiB / 2);
        EXPECT_EQ(net.outgoing[1].value, c.peakMiB);
    }
    // An empty history gets the same 0.11 top as a history with no traffic.
    EXPECT_NEAR(networkTop(MetricHistory{}), 0.11, 1e-12);
    // Readings that are not numbers make no room.
    auto odd =
        history({point(0, 0.2, std::nullopt, NAN, INFINITY), point(3, 0.2, std::nullopt, 2 * kMiB, 0)});
    EXPECT_NEAR(networkTop(odd), 2.2, 1e-9);
    // A mark without a numeric value counts as 0.
    EXPECT_EQ(networkMarkLabel(std::nan(""), 5), "0,0");
}
