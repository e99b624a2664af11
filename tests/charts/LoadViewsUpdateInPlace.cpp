// The charts and dials views (found by their object names: they declare no meta-object of their
// own): the open panel keeps one of each and feeds it every sample in place,
// they repaint only when what they show changed, and they paint what their models say.

#include "Tovik_Welmo/panel/ui/LoadCharts.hpp"
#include "Tovik_Welmo/panel/ui/LoadDials.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/charts/LoadSample.hpp"
#include "tests/ui/QtApp.hpp"

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

using test_charts::sampleAt;

MetricHistory historyOf(std::initializer_list<WelmoSnapshot> samples) {
    MetricHistory h;
    for (const auto& s : samples) {
        h.append(s.metrics, s.sensors->cpuCelsius,
                 std::pair{s.sensors->networkInBytesPerSec, s.sensors->networkOutBytesPerSec});
    }
    return h;
}

// Pixels within a small distance of the colour.
int pixelsNear(const QImage& image, QColor want) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - want.red()) < 24 && std::abs(c.green() - want.green()) < 24 &&
                 std::abs(c.blue() - want.blue()) < 24;
        }
    }
    return n;
}

QImage drawn(QWidget& w, int scale = 1) {
    w.resize(332, w.hasHeightForWidth() ? w.heightForWidth(332) : w.sizeHint().height());
    QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(QColor(236, 236, 236));
    w.render(&image);
    return image;
}

} // namespace

TEST(LoadViews, TheOpenPanelFeedsTheSameChartsAndDialsEverySample) {
    test_ui::app();
    InlineExecutor queue;
    MonitorCore monitor(MonitorServices::inert(), queue, nullptr);
    monitor.apply(sampleAt(0));
    monitor.apply(sampleAt(3));
    platform::fake::MemoryUserDefaults store;
    store.values["meterStyle"] = "charts";
    Settings settings(store);
    PanelActions actions;
    MenuView view(monitor, settings, actions);

    auto* charts = dynamic_cast<LoadCharts*>(view.findChild<QWidget*>("loadCharts"));
    ASSERT_TRUE(charts);
    EXPECT_EQ(charts->model().sections.size(), 4u);
    EXPECT_EQ(charts->model().sections[0].series.size(), 2u);
    // The panel is rebuilt after the next sample: the charts stay and take the new point.
    monitor.apply(sampleAt(6, 0.8));
    view.rebuild();
    QCoreApplication::processEvents();
    EXPECT_EQ(dynamic_cast<LoadCharts*>(view.findChild<QWidget*>("loadCharts")), charts);
    EXPECT_EQ(view.findChildren<QWidget*>("loadCharts").size(), 1);
    EXPECT_EQ(charts->model().sections[0].series.size(), 3u);
    EXPECT_EQ(charts->model().sections[0].header.substr(0, 4), "80% ");

    // The dials style gives way to dials, kept the same way; the charts go with the old page.
    settings.setText("meterStyle", "dials");
    test_ui::waitFor([&] { return view.findChildren<QWidget*>("loadCharts").isEmpty(); });
    EXPECT_TRUE(view.findChildren<QWidget*>("loadCharts").isEmpty());
    auto* dials = dynamic_cast<LoadDials*>(view.findChild<QWidget*>("loadDials"));
    ASSERT_TRUE(dials);
    EXPECT_EQ(dials->model().processor.text, "80%");
    monitor.apply(sampleAt(9, 0.1));
    view.rebuild();
    QCoreApplication::processEvents();
    EXPECT_EQ(dynamic_cast<LoadDials*>(view.findChild<QWidget*>("loadDials")), dials);
    EXPECT_EQ(dials->model().processor.text, "10%");
}

TEST(LoadViews, TheyChangeOnlyWhenWhatTheyShowChanges) {
    test_ui::app();
    LoadCharts charts;
    auto history = historyOf({sampleAt(0), sampleAt(3)});
    auto snapshot = sampleAt(3);
    EXPECT_TRUE(charts.setSample(history, snapshot));
    EXPECT_FALSE(charts.setSample(history, snapshot));
    // What the charts do not show (the swap) changes nothing; a new point does.
    snapshot.metrics.memory.swapUsedBytes = 1 << 20;
    EXPECT_FALSE(charts.setSample(history, snapshot));
    history = historyOf({sampleAt(0), sampleAt(3), sampleAt(6)});
    EXPECT_TRUE(charts.setSample(history, snapshot));

    LoadDials dials;
    EXPECT_TRUE(dials.setSnapshot(snapshot));
    EXPECT_FALSE(dials.setSnapshot(snapshot));
    snapshot.metrics.timestamp += std::chrono::seconds(3);
    EXPECT_FALSE(dials.setSnapshot(snapshot)) << "the time alone is not shown";
    snapshot.metrics.memory.pressure = "warning";
    EXPECT_TRUE(dials.setSnapshot(snapshot));
    EXPECT_TRUE(dials.model().memory.alarm);
}

TEST(LoadViews, ChartsPaintTheirLinesAndAskForTheirHeight) {
    test_ui::app();
    LoadCharts charts;
    charts.setSample(MetricHistory{}, sampleAt(0));
    int collecting = charts.sizeHint().height();
    charts.setSample(historyOf({sampleAt(0), sampleAt(3, 0.9), sampleAt(6, 0.5)}), sampleAt(6));
    EXPECT_GT(charts.sizeHint().height(), 4 * collecting);
    Theme light = Theme::of(QPalette(QColor(236, 236, 236)));
    for (int scale : {1, 2}) {
        QImage image = drawn(charts, scale);
        EXPECT_EQ(image.width(), 332 * scale);
        // The processor's blue, the memory's purple, the temperature's orange and the network's green.
        for (ChartColor c : {ChartColor::blue, ChartColor::purple, ChartColor::orange, ChartColor::green}) {
            EXPECT_GT(pixelsNear(image, chartColor(light, c)), 20 * scale) << int(c) << " at scale " << scale;
        }
    }
}

TEST(LoadViews, ReadingsThatAreNotNumbersAreLeftOutOfTheLines) {
    test_ui::app();
    LoadCharts charts;
    auto history = historyOf({sampleAt(0, 0.1), sampleAt(3), sampleAt(6, 0.9), sampleAt(9, 0.5)});
    history.points[1].cpu = NAN;
    history.points[2].netIn = INFINITY;
    history.points[3].cpuCelsius = NAN;
    auto snapshot = sampleAt(9, NAN);
    charts.setSample(history, snapshot);
    // At scale 2 the line is three pixels wide: its middle is the colour itself.
    QImage image = drawn(charts, 2);
    Theme light = Theme::of(QPalette(QColor(236, 236, 236)));
    EXPECT_GT(pixelsNear(image, chartColor(light, ChartColor::blue)), 20);
    EXPECT_EQ(charts.model().sections[0].header.rfind("—% · ", 0), 0u);
}

TEST(LoadViews, DialsStandInRowsAndPaintTheirZones) {
    test_ui::app();
    LoadDials dials;
    dials.setSnapshot(sampleAt(0));
    dials.resize(332, dials.heightForWidth(332));
    auto areas = dials.dialAreas();
    ASSERT_EQ(areas.size(), 5u);
    // Two to a row, sharing its width with 8 points between; the network dial alone below.
    EXPECT_EQ(areas[0].width(), (332 - 8) / 2.0);
    EXPECT_EQ(areas[1].left(), areas[0].right() + 8);
    EXPECT_EQ(areas[0].top(), areas[1].top());
    EXPECT_GT(areas[2].top(), areas[0].bottom());
    EXPECT_EQ(areas[4].width(), 332);
    EXPECT_GE(areas[4].top(), std::max(areas[2].bottom(), areas[3].bottom()) + 10);

    auto without = sampleAt(0);
    without.sensors.reset();
    without.metrics.volumes.clear();
    dials.setSnapshot(without);
    areas = dials.dialAreas();
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[2].width(), 332) << "the temperature dial alone takes the row";

    dials.setSnapshot(sampleAt(0));
    Theme light = Theme::of(QPalette(QColor(236, 236, 236)));
    QImage image = drawn(dials);
    // Each zone in its colour at its opacity over the panel.
    for (const auto& zone : dialGauge(dials.model().processor).zones) {
        QColor c = light.color(zone.tint);
        double a = zone.opacity * c.alphaF();
        QColor over(int(c.red() * a + 236 * (1 - a)), int(c.green() * a + 236 * (1 - a)),
                    int(c.blue() * a + 236 * (1 - a)));
        EXPECT_GT(pixelsNear(image, over), 20) << int(zone.tint);
    }
}

// The panel under the pointer tries a sample and takes it back when the panel would change height,
// asking the layouts for their height between the two without laying them out. Dials that come and
// go in a trial must leave the layout holding them measuring them as they are, each way.
TEST(LoadViews, DialsTriedAndTakenBackAreMeasuredAsTheyAre) {
    test_ui::app();
    auto fewer = sampleAt(0);
    fewer.sensors.reset();
    fewer.metrics.volumes.clear();
    struct Case {
        const char* what;
        WelmoSnapshot shown;
        WelmoSnapshot tried;
    };
    const Case cases[] = {
        {"dials that come and go", sampleAt(0), fewer},
        {"dials that go and come", fewer, sampleAt(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        column->setContentsMargins(0, 0, 0, 0);
        auto* dials = new LoadDials;
        column->addWidget(dials);
        dials->setSnapshot(c.shown);
        holder.resize(332, column->totalHeightForWidth(332));
        holder.show();
        QCoreApplication::processEvents();
        const int height = dials->height();
        ASSERT_EQ(height, dials->heightForWidth(332));

        dials->setSnapshot(c.tried);
        column->invalidate();
        EXPECT_NE(column->totalHeightForWidth(332), height) << "the trial changes the height";
        dials->setSnapshot(c.shown);
        column->invalidate();
        EXPECT_EQ(column->totalHeightForWidth(332), height) << "measured as the dials were tried";
    }
}
