// Output that keeps coming is painted less often than a display frame: a flood's frames would only
// show text scrolling past, at the cost of painting the whole pane each time. The pane's clock is
// the test's, so a busy machine's late loop neither hides a fault nor makes one up.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <string>

using namespace welmo;
using namespace welmo::test_terminal;
using namespace std::chrono_literals;

namespace {

struct PaneFlood : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    HostTerminalView view;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    int line = 0;

    void SetUp() override {
        view.setClock([this] { return now; });
        view.resize(800, 480);
        view.show();
        f.terminals->connect();
        f.terminals->attachSession(view, "s1", std::nullopt);
        ASSERT_TRUE(waitFor([&] { return view.paintedRows() > 0 && !view.nextPaintDue(); }));
    }
    void output() { f.link().output("s1", "line " + std::to_string(line++) + " of a flood\r\n"); }
    // A piece of output every 2 ms, the loop left alone, until a paint is due; then the loop is
    // turned, the clock standing, until the pane has painted. Returns when it painted.
    std::chrono::steady_clock::time_point floodUntilPainted() {
        output();
        while (!view.nextPaintDue() || now < *view.nextPaintDue()) {
            now += 2ms;
            output();
        }
        return paintNow();
    }
    std::chrono::steady_clock::time_point paintNow() {
        uint64_t painted = view.paintedRows();
        EXPECT_TRUE(waitFor([&] { return view.paintedRows() != painted && !view.nextPaintDue(); }));
        return now;
    }
    static qint64 ms(std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
};

} // namespace

TEST_F(PaneFlood, OutputThatKeepsComingIsPaintedOncePerFloodFrame) {
    // The first paint follows the flood's first piece, painted as output that does not keep coming;
    // the later ones are the flood's.
    auto last = floodUntilPainted();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto painted = floodUntilPainted();
        EXPECT_GE(ms(painted - last), HostTerminalView::kFloodFrameMs);
        last = painted;
    }
    EXPECT_NE(view.screenText().find("of a flood"), std::string::npos);

    // Output that has stopped is painted at the display's rate again.
    now += 1s;
    output();
    last = paintNow();
    now += 20ms;
    output();
    ASSERT_TRUE(view.nextPaintDue());
    EXPECT_LT(ms(*view.nextPaintDue() - last), HostTerminalView::kFloodFrameMs);
}

TEST_F(PaneFlood, ALateLoopDoesNotEndTheFlood) {
    floodUntilPainted();
    floodUntilPainted();
    // The output keeps coming up to the paint, then the loop stalls past it. Nothing is due until
    // the next piece comes.
    output();
    ASSERT_TRUE(view.nextPaintDue());
    while (now + 2ms < *view.nextPaintDue()) {
        now += 2ms;
        output();
    }
    now = *view.nextPaintDue() + 36ms;
    auto painted = paintNow();
    now += 1ms;
    output();
    ASSERT_TRUE(view.nextPaintDue());
    EXPECT_GE(ms(*view.nextPaintDue() - painted), HostTerminalView::kFloodFrameMs);
}

TEST_F(PaneFlood, TheCursorsBlinkWaitsForTheFloodFrame) {
    view.activateWindow();
    view.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([&] { return view.hasFocus(); }));
    floodUntilPainted();
    auto painted = floodUntilPainted();
    // The clock stands, so the output has only just paused when the cursor blinks.
    ASSERT_TRUE(waitFor([&] { return view.nextPaintDue().has_value(); }));
    EXPECT_GE(ms(*view.nextPaintDue() - painted), HostTerminalView::kFloodFrameMs);
}
