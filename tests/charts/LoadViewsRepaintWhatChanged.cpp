// The open panel's charts and dials keep what they measured and repaint only the part that
// changed: fed one snapshot after another, their windows hold the same pixels as views that are
// given only the last snapshot and paint it whole.

#include "Tovik_Welmo/panel/ui/LoadCharts.hpp"
#include "Tovik_Welmo/panel/ui/LoadDials.hpp"
#include "tests/charts/LoadSample.hpp"
#include "tests/ui/QtApp.hpp"

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <functional>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

using test_charts::kGiB;
using test_charts::kStart;
using test_charts::sampleAt;
constexpr int kWidth = 332;

// With a sending rate too, so both network readings are drawn.
WelmoSnapshot sampleWithBothRates() {
    WelmoSnapshot s = sampleAt(0);
    s.sensors->networkOutBytesPerSec = 65536;
    return s;
}

// One step of a panel left open: what changes in the machine from the step before.
struct Step {
    const char* name;
    std::function<void(WelmoSnapshot&)> change;
};

const std::vector<Step> kSteps = {
    {"the first sample", [](WelmoSnapshot&) {}},
    {"only the processor", [](WelmoSnapshot& s) { s.metrics.cpu.usage = 0.81; }},
    {"nothing shown", [](WelmoSnapshot&) {}},
    {"memory and network",
     [](WelmoSnapshot& s) {
         s.metrics.memory.usedBytes = uint64_t(14 * kGiB);
         s.sensors->networkInBytesPerSec = 250 * 1048576.0;
     }},
    {"the temperature gone", [](WelmoSnapshot& s) { s.sensors->cpuCelsius.reset(); }},
    {"the temperature back, hot", [](WelmoSnapshot& s) { s.sensors->cpuCelsius = 97; }},
    {"the disk nearly full", [](WelmoSnapshot& s) { s.metrics.volumes[0].freeBytes = int64_t(kGiB / 2); }},
    {"no sensors", [](WelmoSnapshot& s) { s.sensors.reset(); }},
    {"the sensors back, quiet",
     [](WelmoSnapshot& s) {
         s.sensors = SensorReport{};
         s.sensors->cpuCelsius = 40;
         s.metrics.cpu.usage = 0.02;
     }},
    {"only the processor again", [](WelmoSnapshot& s) { s.metrics.cpu.usage = 0.5; }},
};

// Counts the paint events of a widget.
class Paints final : public QObject {
  public:
    explicit Paints(QWidget& w) { w.installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        count += e->type() == QEvent::Paint;
        return false;
    }
};

// A view in a window of its own, as the panel without a tray shows it.
template <class View> struct Shown {
    View view;
    Paints paints{view};

    // Feeds the view, and once it painted what changed, gives its window's pixels.
    QImage after(const std::function<bool(View&)>& feed) {
        int before = paints.count;
        bool changed = feed(view);
        int height = view.hasHeightForWidth() ? view.heightForWidth(kWidth) : view.sizeHint().height();
        bool resized = view.size() != QSize(kWidth, height);
        if (resized) {
            view.resize(kWidth, height);
        }
        if (!view.isVisible()) {
            view.show();
        }
        if (changed || resized || before == 0) {
            EXPECT_TRUE(test_ui::waitFor([&] { return paints.count > before; })) << "never painted";
        }
        QCoreApplication::processEvents();
        return view.screen()->grabWindow(view.winId()).toImage();
    }
};

TEST(LoadViewsRepaintWhatChanged, TheDialsShowEachSnapshotAsAWholePaintWould) {
    test_ui::app();
    Shown<LoadDials> open;
    WelmoSnapshot s = sampleWithBothRates();
    for (size_t i = 0; i < kSteps.size(); ++i) {
        SCOPED_TRACE(kSteps[i].name);
        kSteps[i].change(s);
        s.metrics.timestamp = kStart + std::chrono::seconds(int64_t(3 * i));
        QImage kept = open.after([&](LoadDials& d) { return d.setSnapshot(s); });
        Shown<LoadDials> fresh;
        QImage whole = fresh.after([&](LoadDials& d) { return d.setSnapshot(s); });
        ASSERT_FALSE(whole.isNull());
        EXPECT_EQ(kept.size(), whole.size());
        EXPECT_TRUE(kept == whole) << "the kept dials differ from a whole paint";
    }
}

TEST(LoadViewsRepaintWhatChanged, TheChartsShowEachSampleAsAWholePaintWould) {
    test_ui::app();
    Shown<LoadCharts> open;
    MetricHistory history;
    WelmoSnapshot s = sampleWithBothRates();
    for (size_t i = 0; i < kSteps.size(); ++i) {
        SCOPED_TRACE(kSteps[i].name);
        kSteps[i].change(s);
        s.metrics.timestamp = kStart + std::chrono::seconds(int64_t(3 * i));
        std::optional<double> celsius;
        std::optional<std::pair<double, double>> network;
        if (s.sensors) {
            celsius = s.sensors->cpuCelsius;
            network = std::pair{s.sensors->networkInBytesPerSec, s.sensors->networkOutBytesPerSec};
        }
        history.append(s.metrics, celsius, network);
        QImage kept = open.after([&](LoadCharts& c) { return c.setSample(history, s); });
        Shown<LoadCharts> fresh;
        QImage whole = fresh.after([&](LoadCharts& c) { return c.setSample(history, s); });
        ASSERT_FALSE(whole.isNull());
        EXPECT_EQ(kept.size(), whole.size());
        EXPECT_TRUE(kept == whole) << "the kept charts differ from a whole paint";
    }
}

} // namespace
