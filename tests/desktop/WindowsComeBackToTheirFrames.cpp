// A window opened again comes back to the very pixels it had, at every scale: the windows that
// keep their frame in the settings (My Macs, the colour schemes), a terminal put back where the
// saved layout has it, the windows kept for the next show, and those that open centred; also after
// the owner moved one that keeps its frame. Whatever unit a frame is kept in, the round trip is exact.

#include "Desktop.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "tests/desktop/EveryWindow.hpp"
#include "tests/desktop/ServerPixels.hpp"

#include <QPointer>
#include <QScreen>
#include <cmath>
#include <cstdio>

using namespace welmo;
using namespace welmo::test_desktop;

namespace come_back {
namespace {

constexpr int kOpenings = 5;

struct NoSchemeFiles final : SchemeFileChooser {
    std::optional<std::string> openSchemeFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

// Every window of the application, with the colour-scheme browser, over one set of settings that
// keeps their frames and sizes.
struct Windows : EveryWindow {
    NoSchemeFiles chooser;
    std::unique_ptr<TerminalSchemeWindow> schemes;

    Windows() {
        keepWindowSizesIn(&settings);
        TerminalSchemeWindow::Services s;
        s.store = &signal;
        s.currentWindow = []() -> TerminalWindowSide* { return nullptr; };
        s.chooser = &chooser;
        s.settings = &settings;
        s.beep = [] {};
        schemes = std::make_unique<TerminalSchemeWindow>(s);
    }
    ~Windows() { keepWindowSizesIn(nullptr); }

    std::vector<Opener> all() {
        auto list = openers();
        list.push_back({"schemes", [this] {
                            schemes->show(std::nullopt, std::nullopt);
                            return schemes->window();
                        }});
        return list;
    }
};

class WindowsOpenedAgain : public ::testing::TestWithParam<Screen> {
  protected:
    Desktop* desktop = nullptr;

    void SetUp() override {
        // Read once, when the application is made.
        ::setenv("QT_SCALE_FACTOR", GetParam().scale, 1);
        desktop = &Desktop::shared(GetParam().size);
        if (!desktop->skipped.empty()) {
            GTEST_SKIP() << desktop->skipped;
        }
        if (desktop->screen != GetParam().size ||
            !qFuzzyCompare(QGuiApplication::primaryScreen()->devicePixelRatio(),
                           std::stod(GetParam().scale))) {
            GTEST_SKIP() << "the desktop of this process was made for another screen";
        }
    }

    // Opened, framed and settled: its frame in the server's pixels.
    QRect open(const std::function<QWidget*()>& opener, QWidget*& window) {
        window = opener();
        if (window == nullptr || !shownOnScreen(*window)) {
            return {};
        }
        return settledFrame(*desktop, *window);
    }

    static void close(QWidget* window) {
        // A terminal's frame goes by itself once closed: the wait must not read a freed window.
        const QPointer<QWidget> open = window;
        window->close();
        EXPECT_TRUE(eventually([&] { return !open || !open->isVisible(); }));
    }

    // The frame of each of its openings after the first, where it differs from the first's.
    void expectTheSameFrame(const char* name, const std::function<QWidget*()>& opener,
                            const std::function<void(QWidget&)>& beforeFirstClose = nullptr) {
        SCOPED_TRACE(name);
        QWidget* window = nullptr;
        QRect first = open(opener, window);
        ASSERT_FALSE(first.isEmpty()) << "it was never framed";
        if (beforeFirstClose) {
            beforeFirstClose(*window);
            first = settledFrame(*desktop, *window);
        }
        close(window);
        for (int opening = 2; opening <= kOpenings; ++opening) {
            const QRect frame = open(opener, window);
            EXPECT_EQ(geometryText(frame), geometryText(first)) << "opening " << opening;
            close(window);
        }
    }

    // Whole points of this scale in the server's pixels. Qt places a window in points: a window
    // the owner leaves at a pixel no whole point lands on comes back at the nearest one.
    QPoint pixels(QWidget& window, QPoint points) const {
        const double ratio = window.devicePixelRatioF();
        return {int(std::lround(points.x() * ratio)), int(std::lround(points.y() * ratio))};
    }

    // The owner makes the window smaller by its corner and drags it by its title bar, as a hand
    // does; false where the window has no room to be made smaller and moved.
    bool moveAndResize(QWidget& window) const {
        const double ratio = window.devicePixelRatioF();
        const QRect client = deviceWindow(*desktop, window);
        const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize()) * ratio;
        // By whole points, as far as its least size lets it and up to 40 points.
        auto points = [&](int most, int spare) {
            return std::max(0, std::min(most, int((spare - 2) / ratio)));
        };
        const QPoint smaller = pixels(window, {points(40, client.width() - least.width()),
                                               points(40, client.height() - least.height())});
        const QSize to = client.size() - QSize(smaller.x(), smaller.y());
        const QRect screen(QPoint(0, 0), window.screen()->geometry().size() * ratio);
        const QRect outer = deviceFrame(*desktop, window);
        const QPoint by = pixels(window, {points(24, screen.right() - outer.right() + smaller.x()),
                                          points(16, screen.bottom() - outer.bottom() + smaller.y())});
        if (by.isNull()) {
            return false;
        }
        desktop->xdotool({"windowsize", "--sync", std::to_string(window.winId()), std::to_string(to.width()),
                          std::to_string(to.height())});
        EXPECT_TRUE(eventually([&] { return deviceWindow(*desktop, window).size() == to; }))
            << "it is " << geometryText(deviceWindow(*desktop, window));
        const QRect frame = settledFrame(*desktop, *&window);
        const QRect client2 = deviceWindow(*desktop, window);
        const QPoint grip(frame.center().x(), (frame.top() + client2.top()) / 2);
        const QPoint end = grip + by;
        desktop->xdotool({"mousemove",
                          "--sync",
                          std::to_string(grip.x()),
                          std::to_string(grip.y()),
                          "sleep",
                          "0.2",
                          "mousedown",
                          "1",
                          "sleep",
                          "0.2",
                          "mousemove",
                          "--sync",
                          std::to_string(grip.x() + by.x() / 2),
                          std::to_string(grip.y() + by.y() / 2),
                          "sleep",
                          "0.2",
                          "mousemove",
                          "--sync",
                          std::to_string(end.x()),
                          std::to_string(end.y()),
                          "sleep",
                          "0.2",
                          "mouseup",
                          "1"});
        EXPECT_TRUE(eventually([&] {
            return deviceFrame(*desktop, window).topLeft() == frame.topLeft() + by;
        })) << "the drag left it at "
            << geometryText(deviceFrame(*desktop, window)) << ", from " << geometryText(frame);
        return true;
    }
};

TEST_P(WindowsOpenedAgain, ComeBackToTheSamePixels) {
    Windows windows;
    for (auto& opener : windows.all()) {
        expectTheSameFrame(opener.name, opener.open);
    }
}

// Made smaller and moved by the owner, and closed: back there each time. A window its content
// makes larger than the screen cannot be made smaller or moved; its openings are the test above.
TEST_P(WindowsOpenedAgain, KeepTheFrameTheOwnerGaveThem) {
    Windows windows;
    for (auto& opener : windows.all()) {
        const std::string name = opener.name;
        if (name != "myMacs" && name != "schemes") {
            continue;
        }
        QWidget* window = nullptr;
        const bool fits =
            !open(opener.open, window).isEmpty() &&
            window->minimumSizeHint().height() * 1.1 < window->screen()->availableGeometry().height();
        close(window);
        if (!fits) {
            std::printf("%s fills the screen at this scale: it is not moved\n", opener.name);
            continue;
        }
        expectTheSameFrame(opener.name, opener.open, [&](QWidget& w) {
            if (!moveAndResize(w)) {
                std::printf("%s has no room to be moved at this scale\n", opener.name);
            }
        });
    }
}

// A terminal's frame saved with the layout and given to the next terminal, five times over.
TEST_P(WindowsOpenedAgain, ATerminalComesBackWhereTheLayoutKeptIt) {
    Windows windows;
    std::optional<TerminalRect> kept = TerminalRect{37, 29, 701, 433};
    QRect first;
    for (int opening = 1; opening <= kOpenings; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        QWidget* window = windows.terminal(false, kept);
        ASSERT_TRUE(window && shownOnScreen(*window));
        const QRect frame = settledFrame(*desktop, *window);
        ASSERT_FALSE(frame.isEmpty());
        if (opening == 1) {
            first = frame;
        } else {
            EXPECT_EQ(geometryText(frame), geometryText(first));
        }
        kept = static_cast<TerminalFrame*>(window)->current()->frameRect();
        close(window);
    }
}

const Screen kScales[] = {
    {"LaptopAtOne", "1366x768x24", "1", 1},
    {"LaptopAtOneAndAQuarter", "1366x768x24", "1.25", 1},
    {"LaptopAtOneAndAHalf", "1366x768x24", "1.5", 1},
    {"LaptopAtTwo", "1366x768x24", "2", 1},
    {"FullHDAtOneAndAHalf", "1920x1080x24", "1.5", 1},
};

INSTANTIATE_TEST_SUITE_P(Screens, WindowsOpenedAgain, ::testing::ValuesIn(kScales),
                         [](const ::testing::TestParamInfo<Screen>& info) { return info.param.name; });

} // namespace
} // namespace come_back
