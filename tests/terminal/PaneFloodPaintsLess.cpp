// Output that keeps coming is painted less often than a display frame: a flood's frames would only
// show text scrolling past, at the cost of painting the whole pane each time.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace welmo;
using namespace welmo::test_terminal;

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
    std::vector<qint64> paints;
    uint64_t painted = view.paintedRows();
    int line = 0;
    ASSERT_TRUE(waitFor([&] {
        f.link().output("s1", "line " + std::to_string(line++) + " of a flood\r\n");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (view.paintedRows() != painted) {
            painted = view.paintedRows();
            paints.push_back(clock.elapsed());
        }
        return paints.size() >= 6;
    }));
    // The first paint may follow output from before the flood; the later ones are the flood's.
    for (size_t i = 2; i < paints.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(paints[i] - paints[i - 1], HostTerminalView::kFloodFrameMs - 3);
    }
    EXPECT_NE(view.screenText().find("of a flood"), std::string::npos);
}
