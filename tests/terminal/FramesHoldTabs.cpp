// Terminal windows as pages of a frame, offscreen: the tab bar shows only with two pages and its
// tabs carry the windows' titles, a closed window leaves its tab and the frame goes with its last
// page, quitting the application closes frames without ending sessions, and a saved place off the
// screen is brought onto it. The frames' windows also split as a rebuilt layout asks.
#include "Tovik_Welmo/terminal/model/TerminalLayout.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

struct Frames : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    QPointer<TerminalFrame> frame = new TerminalFrame(false);

    Frames() { f.terminals->connect(); }
    ~Frames() override {
        TerminalFrame::setQuitting(false);
        delete frame.data();
    }
    TerminalWindowController* page(const std::string& title) {
        auto* w = new TerminalWindowController(f.terminals, false);
        w->setAsker([](const TerminalWindowTexts::CloseQuestion&) { return 0; });
        frame->addPage(w);
        // The host's title of the session, which the focused pane puts on its window.
        w->views()[0]->hostTitle = title;
        w->setTitle(title);
        return w;
    }
    std::vector<std::string> tabs() {
        std::vector<std::string> out;
        for (int i = 0; i < frame->tabBar()->count(); ++i) {
            out.push_back(frame->tabBar()->tabText(i).toStdString());
        }
        return out;
    }
};

} // namespace

TEST_F(Frames, TheTabBarShowsWithASecondPageAndCarriesTheTitles) {
    auto* a = page("one");
    frame->present(a);
    EXPECT_FALSE(frame->tabBar()->isVisible());
    EXPECT_EQ(frame->windowTitle().toStdString(), "one");
    auto* b = page("two");
    EXPECT_TRUE(frame->tabBar()->isVisible());
    EXPECT_EQ(tabs(), (std::vector<std::string>{"one", "two"}));
    b->setTitle("two, renamed");
    EXPECT_EQ(tabs(), (std::vector<std::string>{"one", "two, renamed"}));
    frame->present(b);
    EXPECT_EQ(frame->windowTitle().toStdString(), "two, renamed");
    EXPECT_EQ(frame->current(), b);
    // Where each stands among the tabs, and the one frame's place for both.
    ASSERT_TRUE(a->tabPlace() && b->tabPlace());
    EXPECT_EQ(a->tabPlace()->group, b->tabPlace()->group);
    EXPECT_EQ(a->tabPlace()->index, 0u);
    EXPECT_EQ(b->tabPlace()->index, 1u);
    EXPECT_EQ(a->frameRect(), b->frameRect());

    // A page added at an index stands there.
    auto* c = page("three");
    frame->removePage(c);
    frame->addPage(c, 1);
    EXPECT_EQ(tabs(), (std::vector<std::string>{"one", "three", "two, renamed"}));
}

TEST_F(Frames, AClosedWindowLeavesItsTabAndTheLastOneTakesTheFrame) {
    auto* a = page("one");
    auto* b = page("two");
    frame->present(a);
    QPointer<TerminalWindowController> gone(b);
    b->close();
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_EQ(tabs(), std::vector<std::string>{"one"});
    EXPECT_FALSE(frame->tabBar()->isVisible());
    EXPECT_TRUE(f.windows->windows.empty()); // nothing else opened meanwhile

    // The frame's own close closes its pages; with the last one it goes too.
    frame->close();
    ASSERT_TRUE(waitFor([&] { return frame.isNull(); }));
}

TEST_F(Frames, QuittingClosesFramesWithoutEndingTheirSessions) {
    auto* a = page("one");
    frame->present(a);
    f.terminals->createSession(*a->views()[0], profileOf("P-DEFAULT"), std::nullopt);
    f.link().receive(message("created", "s1"));
    TerminalFrame::setQuitting(true);
    EXPECT_TRUE(frame->close());
    QCoreApplication::processEvents();
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(a->isOpen());
    for (const auto& op : f.link().ops()) {
        EXPECT_NE(op, "kill");
        EXPECT_NE(op, "detach");
    }
}

TEST_F(Frames, APlaceOffTheScreenIsBroughtOntoIt) {
    auto* a = page("one");
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    a->setFrameRect({double(area.right() + 5000), double(area.bottom() + 3000), 500, 300});
    QRect placed = frame->geometry();
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y();
    EXPECT_EQ(placed.size(), QSize(500, 300));
    // A page takes the frame's size at once, before the frame ever shows.
    EXPECT_EQ(a->size(), placed.size());

    // Numbers past the integers' range land where their sign points, not across the screen.
    struct Case {
        TerminalRect saved;
        QRect placed;
    };
    const Case cases[] = {
        {{3e9, 10, 500, 300}, QRect(area.right() + 1 - 500, area.top() + 10, 500, 300)},
        {{10, 5e12, 500, 300}, QRect(area.left() + 10, area.bottom() + 1 - 300, 500, 300)},
        {{0, 0, 1e18, 300}, QRect(area.left(), area.top(), area.width(), 300)},
        {{-3e9, -3e9, 500, 1e10}, QRect(area.left(), area.top(), 500, area.height())},
        {{20, 30, 50, -1e12}, QRect(area.left() + 20, area.top() + 30, 760, 480)},
    };
    for (const auto& c : cases) {
        a->setFrameRect(c.saved);
        EXPECT_EQ(frame->geometry(), c.placed) << TerminalLayoutRules::rectText(c.saved);
    }
}

TEST_F(Frames, ASplitForARebuiltLayoutKeepsItsShare) {
    auto* a = page("one");
    frame->place({0, 0, 1000, 600});
    auto* first = a->views()[0];
    auto* second = static_cast<HostTerminalView*>(a->splitPane(*first, true, 0.3));
    ASSERT_NE(second, nullptr);
    // Laid out before the frame is shown: the grids the sessions will be asked with are right.
    EXPECT_NEAR(double(first->width()) / (first->width() + second->width()), 0.3, 0.02);
    // Side by side: both as high as the window's content (below its menu bar).
    EXPECT_EQ(first->height(), second->height());
    EXPECT_GT(first->height(), a->height() * 9 / 10);
    auto* third = static_cast<HostTerminalView*>(a->splitPane(*second, false, 0.6));
    ASSERT_NE(third, nullptr);
    EXPECT_NEAR(double(second->height()) / (second->height() + third->height()), 0.6, 0.02);
    EXPECT_NEAR(a->splitTree()->root()->ratio, 0.3, 1e-9);
    FakePane stranger;
    EXPECT_EQ(a->splitPane(stranger, true, 0.5), nullptr);
}
