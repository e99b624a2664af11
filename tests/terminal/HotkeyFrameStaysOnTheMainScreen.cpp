// With two screens, the drop-down terminal comes back over the top half of the main screen each
// time it shows, even where the owner had dragged it onto the other screen before it hid.
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

std::string rectText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) +
           "," + std::to_string(r.y());
}

TEST(HotkeyFrame, ShowsOverTheMainScreenWhereverItWasLeft) {
    // The process's Qt application has this test's screens.
    if (test_common::ranAloneElsewhere()) {
        return;
    }
    test_common::ScopedEnvironment environment;
    platform::fake::TempDir tmp;
    // The main screen is the first; the other stands to its right, larger.
    const std::string config = tmp / "screens.json";
    std::ofstream(config) << R"({"screens": [
        {"name": "main", "x": 0, "y": 0, "width": 1366, "height": 768},
        {"name": "other", "x": 1366, "y": 0, "width": 1920, "height": 1200}]})";
    environment.set("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    qtApp();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QScreen* main = QGuiApplication::primaryScreen();
    QScreen* other = QGuiApplication::screens().at(1);
    ASSERT_EQ(main->geometry(), QRect(0, 0, 1366, 768));

    ClientFixture f;
    f.terminals->connect();
    QPointer<TerminalFrame> frame = new TerminalFrame(true);
    auto* page = new TerminalWindowController(f.terminals, true);
    page->setAsker([](const TerminalWindowTexts::CloseQuestion&) { return 0; });
    frame->addPage(page);
    const QRect topHalf(0, 0, 1366, 384);
    auto overTheTopHalf = [&] {
        return frame->screen() == main && topHalf.contains(frame->frameGeometry()) &&
               frame->frameGeometry().width() > 1366 - 20;
    };
    // The owner's drags, and where the frame was before it hid: its place on the other screen.
    for (const QPoint left : {QPoint(1366 + 100, 100), QPoint(1366 + 500, 600), QPoint(1366, 0)}) {
        frame->present(page);
        EXPECT_TRUE(waitFor(overTheTopHalf)) << "shown at " << rectText(frame->frameGeometry());
        frame->move(left);
        ASSERT_TRUE(waitFor([&] { return frame->screen() == other; })) << rectText(frame->frameGeometry());
        frame->hide();
    }
    frame->present(page);
    EXPECT_TRUE(waitFor(overTheTopHalf)) << "shown at " << rectText(frame->frameGeometry());
    TerminalFrame::setQuitting(true);
    delete frame.data();
    TerminalFrame::setQuitting(false);
}

} // namespace
