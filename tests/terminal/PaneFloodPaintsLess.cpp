// Output that keeps coming is painted less often than a display frame: a flood's frames would only
// show text scrolling past, at the cost of painting the whole pane each time.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// When each paint began: the loop below sees a paint only once its events are processed, which
// on a busy machine can be late for one paint and prompt for the next.
struct PaintStarts : QObject {
    explicit PaintStarts(const QElapsedTimer& clock) : clock(clock) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            last = clock.elapsed();
        }
        return false;
    }
    const QElapsedTimer& clock;
    qint64 last = 0;
};

} // namespace

TEST(PaneFlood, OutputThatKeepsComingIsPaintedOncePerFloodFrame) {
    QApplication& app = qtApp();
    (void)app;
    ClientFixture f;
    HostTerminalView view;
    view.resize(800, 480);
    view.show();
    f.terminals->connect();
    f.terminals->attachSession(view, "s1", std::nullopt);

    // Lines as fast as the pane takes them, until it has painted several times.
    QElapsedTimer clock;
    clock.start();
    PaintStarts starts(clock);
    view.installEventFilter(&starts);
    std::vector<qint64> paints;
    uint64_t painted = view.paintedRows();
    int line = 0;
    ASSERT_TRUE(waitFor([&] {
        f.link().output("s1", "line " + std::to_string(line++) + " of a flood\r\n");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (view.paintedRows() != painted) {
            painted = view.paintedRows();
            paints.push_back(starts.last);
        }
        return paints.size() >= 7;
    }));
    // The first paints may follow output from before the flood and its first piece, painted as
    // output that does not keep coming; the later ones are the flood's.
    for (size_t i = 3; i < paints.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(paints[i] - paints[i - 1], HostTerminalView::kFloodFrameMs - 3);
    }
    EXPECT_NE(view.screenText().find("of a flood"), std::string::npos);
}
