// The updates window opened again (open, close with Alt+F4, open) is centred each time, whatever
// moment of the show its check ends at: before the window is placed, right after it is shown,
// while the window manager frames it, once it is on the screen, or once it has settled. A check
// that ends after the window was centred makes it taller where it stands; none moves it elsewhere,
// as a frame taken while the window manager was still building it did (its corner at the centre).

#include "Desktop.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/desktop/EveryWindow.hpp"
#include "tests/desktop/ServerPixels.hpp"
#include "tests/maintenance2/StillUpdater.hpp"

#include <QEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

using namespace welmo;
using namespace welmo::test_desktop;

namespace updates_centred {
namespace {

constexpr int kReopenings = 30;

enum class Moment { inTheShow, rightAfterTheShow, whileFramed, onTheScreen, settled, count };

const char* nameOf(Moment moment) {
    switch (moment) {
    case Moment::inTheShow:
        return "in the show";
    case Moment::rightAfterTheShow:
        return "right after the show";
    case Moment::whileFramed:
        return "at the first word of the server while the window is framed";
    case Moment::onTheScreen:
        return "once it is on the screen";
    default:
        return "once it has settled";
    }
}

// A check the test ends when it chooses; its reports list more or fewer updates, so that the
// window it ends in grows by more or less.
struct HeldCheck {
    std::vector<std::function<void()>> held;
    bool atOnce = false;
    int round = 0;

    UpdatesServices services() {
        UpdatesServices s;
        s.background = [this](std::function<void()> work) {
            if (atOnce) {
                work();
            } else {
                held.push_back(std::move(work));
            }
        };
        s.check = [this](const AppVersion&) {
            AppUpdates::Report report;
            report.checked = 12 + round;
            for (int i = 0; i < round % 4; ++i) {
                AppUpdates::Update u;
                u.name = "Программа " + std::to_string(i);
                u.path = "/opt/program" + std::to_string(i);
                u.installed = "1.0";
                u.available = "2.0";
                report.updates.push_back(u);
            }
            if (round % 3 == 1) {
                report.failed = {"Первая", "Вторая"};
            }
            return report;
        };
        return s;
    }
    void end() {
        for (auto& work : std::exchange(held, {})) {
            work();
        }
    }
};

// Watches the window from the show on: ends the check at its first move, resize or exposure,
// the server's first word on it, which comes while the window manager takes it in and frames it;
// and notes each height it has before the check ends, which it may be centred at.
struct Watch : QObject {
    HeldCheck& check;
    QWidget* window = nullptr;
    bool armed = false;
    std::vector<int> heights;
    explicit Watch(HeldCheck& c) : check(c) {}
    void start(QWidget& w, bool endAtFirstWord) {
        window = &w;
        armed = endAtFirstWord;
        // As it was shown, and as high as its content makes it at the least.
        heights = {w.height(), w.minimumSizeHint().expandedTo(w.minimumSize()).height()};
        w.installEventFilter(this);
        w.windowHandle()->installEventFilter(this);
    }
    void stop() {
        window->removeEventFilter(this);
        window->windowHandle()->removeEventFilter(this);
    }
    void note() { heights.push_back(window->height()); }
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Resize && (!check.held.empty() || check.atOnce)) {
            note();
        }
        if (armed && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Expose)) {
            armed = false;
            check.end();
        }
        return false;
    }
};

// Within a pixel, as the scale rounds.
bool within(int a, int b) {
    return std::abs(a - b) <= 1;
}

class UpdatesReopened : public ::testing::TestWithParam<Screen> {};

TEST_P(UpdatesReopened, IsCentredWhenEverItsCheckEnds) {
    ::setenv("QT_SCALE_FACTOR", GetParam().scale, 1);
    Desktop& desktop = Desktop::shared(GetParam().size);
    if (!desktop.skipped.empty()) {
        GTEST_SKIP() << desktop.skipped;
    }
    if (desktop.screen != GetParam().size ||
        !qFuzzyCompare(QGuiApplication::primaryScreen()->devicePixelRatio(), std::stod(GetParam().scale))) {
        GTEST_SKIP() << "the desktop of this process was made for another screen";
    }
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    InlineExecutor queue;
    SelfUpdater updater(test_maintenance::stillUpdater(), settings, queue);
    HeldCheck check;
    UpdatesWindow updates(updater, check.services(), queue);
    Watch watch(check);
    int w = 0, h = 0;
    std::sscanf(GetParam().size, "%dx%d", &w, &h);
    const QRect screen(0, 0, w, h);

    for (int reopening = 0; reopening < kReopenings; ++reopening) {
        const auto moment = Moment(reopening % int(Moment::count));
        SCOPED_TRACE(std::string("reopening ") + std::to_string(reopening) + ", the check ends " +
                     nameOf(moment));
        check.round = reopening;
        check.atOnce = moment == Moment::inTheShow;
        // Watched from before the show where it is there already: the show itself may resize it.
        if (QWidget* kept = updates.window()) {
            watch.start(*kept, moment == Moment::whileFramed);
        }
        updates.show();
        QWidget* window = updates.window();
        ASSERT_TRUE(window);
        if (watch.window != window) {
            watch.start(*window, moment == Moment::whileFramed);
        }
        const double ratio = window->devicePixelRatioF();
        if (moment == Moment::rightAfterTheShow) {
            check.end();
        }
        ASSERT_TRUE(shownOnScreen(*window));
        if (moment == Moment::onTheScreen) {
            check.end();
        }
        QRect frame = settledFrame(desktop, *window);
        if (moment == Moment::settled) {
            check.end();
            frame = settledFrame(desktop, *window);
        }
        EXPECT_TRUE(check.held.empty()) << "the check never ended";
        ASSERT_FALSE(frame.isEmpty()) << "it was never framed";
        const QRect client = deviceWindow(desktop, *window);
        const int extra = frame.height() - client.height();
        // Centred at a height it had before its check ended, at the least the one its content
        // needs before the report and at the most the one it has now: a check that ends after the
        // window was centred makes it taller where it stands.
        watch.note();
        const auto [least, most] = std::minmax_element(watch.heights.begin(), watch.heights.end());
        const auto centredTop = [&](int height) {
            return (screen.height() - int(std::lround(height * ratio)) - extra) / 2;
        };
        EXPECT_TRUE(within(frame.center().x(), screen.center().x()) && frame.top() >= centredTop(*most) - 1 &&
                    frame.top() <= centredTop(*least) + 1)
            << "its frame is " << geometryText(frame) << " on a screen of " << geometryText(screen)
            << "; its heights were " << ::testing::PrintToString(watch.heights);

        watch.stop();
        desktop.xdotool({"windowactivate", "--sync", std::to_string(window->winId())});
        desktop.xdotool({"key", "alt+F4"});
        ASSERT_TRUE(eventually([&] { return !window->isVisible(); })) << "Alt+F4 did not close it";
    }
}

const Screen kScreens[] = {
    {"Laptop", "1366x768x24", "1", 1},
    {"FullHDAtOneAndAHalf", "1920x1080x24", "1.5", 1},
};

INSTANTIATE_TEST_SUITE_P(Screens, UpdatesReopened, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

} // namespace
} // namespace updates_centred
