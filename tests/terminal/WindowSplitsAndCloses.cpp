// The terminal window offscreen: splits go half and half with the new pane focused, the focus moves
// by direction, broadcast shows in the title, and closing asks with the names of the programs the
// host reports running now before it ends or keeps the sessions.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QPointer>
#include <QSplitter>
#include <QWindow>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// Connects the client and opens one window with an asker that records each close question and
// returns answer, plus a beep counter. It then creates a session for the first pane and confirms
// it as "s1", so every test starts with one running pane.
struct Window : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    QPointer<TerminalWindowController> window;
    std::vector<TerminalWindowTexts::CloseQuestion> asked;
    int answer = 0;
    int beeps = 0;
    bool delivering = false;
    bool askedWhileDelivering = false;

    Window() {
        f.terminals->connect();
        window = new TerminalWindowController(f.terminals, false);
        window->setAsker([this](const TerminalWindowTexts::CloseQuestion& q) {
            asked.push_back(q);
            // Once set, the flag stays set, so any question asked during delivery, even an early
            // one, fails the check later.
            askedWhileDelivering = askedWhileDelivering || delivering;
            return answer;
        });
        window->setBeep([this] { ++beeps; });
        window->show();
        QApplication::setActiveWindow(window);
        f.terminals->createSession(*window->views()[0], profileOf("P-DEFAULT", "", "home", ""), std::nullopt);
        f.link().receive(message("created", "s1"));
    }
    // The QPointer is null once the window has deleted itself, and deleting null does nothing.
    ~Window() override { delete window.data(); }

    HostTerminalView* pane(size_t i) { return window->views().at(i); }
    // Answers the client's newest "list" with these sessions and foreground programs.
    void hostLists(const std::vector<std::pair<std::string, std::string>>& sessions) {
        TermMessage m{"sessions"};
        std::vector<TermSessionInfo> list;
        for (const auto& [id, program] : sessions) {
            TermSessionInfo info;
            info.id = id;
            if (!program.empty()) {
                info.foreground = program;
            }
            list.push_back(info);
        }
        m.sessions = list;
        // Marks the span in which the message is being delivered, so the asker can tell whether it
        // was called from inside delivery.
        delivering = true;
        f.link().receive(m);
        delivering = false;
        // The question comes on the next turn of the loop.
        QCoreApplication::processEvents();
    }
    // Only "kill" and "detach" are kept, each as "op session", in the order sent.
    std::vector<std::string> sessionOps() {
        std::vector<std::string> out;
        for (const auto& m : f.link().controls()) {
            if (m.op == "kill" || m.op == "detach") {
                out.push_back(m.op + " " + m.session.value_or(""));
            }
        }
        return out;
    }
};

} // namespace

TEST_F(Window, ASplitGoesHalfAndHalfWithTheNewPaneFocusedOnANewSession) {
    HostTerminalView* first = pane(0);
    first->setFocus();
    // The new session is requested with "create" and the new pane gets the default profile,
    // because no profile id was given.
    window->splitFocused(true);
    ASSERT_EQ(window->views().size(), 2u);
    HostTerminalView* second = pane(1);
    EXPECT_TRUE(waitFor([&] { return second->hasFocus(); }));
    EXPECT_EQ(window->focusedPane(), second);
    auto* splitter = qobject_cast<QSplitter*>(first->parentWidget());
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
    // Both halves may differ by up to 2 pixels, which allows for the divider and odd widths.
    EXPECT_LE(std::abs(first->width() - second->width()), 2);
    EXPECT_EQ(f.link().controls().back().op, "create");
    EXPECT_EQ(second->profileID, "P-DEFAULT");

    // Split again below the new pane: three panes, the new one last in order.
    window->splitFocused(false);
    ASSERT_EQ(window->views().size(), 3u);
    EXPECT_EQ(window->views()[1], second);
    EXPECT_LE(std::abs(pane(1)->height() - pane(2)->height()), 2);
}

TEST_F(Window, TheFocusMovesByDirectionAndBeepsWhereThereIsNoPane) {
    pane(0)->setFocus();
    window->splitFocused(true);  // A | B, B focused
    window->splitFocused(false); // A | (B / C), C focused
    HostTerminalView* a = pane(0);
    HostTerminalView* b = pane(1);
    HostTerminalView* c = pane(2);
    ASSERT_TRUE(waitFor([&] { return c->hasFocus(); }));
    // From C, up reaches B, and left from B reaches A. Left again from A finds nothing, so it
    // beeps once and the focus stays.
    window->selectPane(TerminalDirection::up);
    EXPECT_TRUE(waitFor([&] { return b->hasFocus(); }));
    window->selectPane(TerminalDirection::left);
    EXPECT_TRUE(waitFor([&] { return a->hasFocus(); }));
    EXPECT_EQ(beeps, 0);
    window->selectPane(TerminalDirection::left);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(a->hasFocus());
}

TEST_F(Window, BroadcastShowsInTheTitle) {
    pane(0)->setFocus();
    window->setTitle("bash");
    EXPECT_EQ(window->windowTitle().toStdString(), "bash");
    // The subtitle is joined to the title with " — ", while title() itself stays unchanged. An
    // empty title shows "Терминал".
    window->toggleBroadcast();
    EXPECT_TRUE(window->broadcast());
    EXPECT_EQ(window->subtitle(), "Ввод во все панели");
    EXPECT_EQ(window->title(), "bash");
    EXPECT_EQ(window->windowTitle().toStdString(), "bash — Ввод во все панели");
    window->toggleBroadcast();
    EXPECT_EQ(window->subtitle(), "");
    EXPECT_EQ(window->windowTitle().toStdString(), "bash");
    window->setTitle("");
    EXPECT_EQ(window->windowTitle().toStdString(), "Терминал");
}

// What the window manager is given: a program's title as written, with no control character and
// no part of it taken for Qt's own "[*]" marker.
TEST_F(Window, AProgramsTitleReachesTheWindowManagerAsWritten) {
    pane(0)->setFocus();
    ASSERT_TRUE(waitFor([&] { return pane(0)->hasFocus(); }));
    ASSERT_NE(window->windowHandle(), nullptr);
    struct Case {
        const char* output;
        const char* shown;
    };
    // Each program output sets the title. Control characters are removed from the shown text,
    // "[*]" is kept literally, and a title left empty falls back to "Терминал".
    const Case cases[] = {
        {"\x1b]2;make [*] done\x07", "make [*] done"},
        {"\x1b]2;a\xc2\x9b"
         "1;31mb\x1b\\",
         "a1;31mb"},
        {"\x1b]0;tab\there\x07", "tabhere"},
        {"\x1b]2;\x7f\x07", "Терминал"},
    };
    for (const auto& c : cases) {
        f.link().output("s1", c.output);
        EXPECT_EQ(window->windowHandle()->title().toStdString(), c.shown) << c.output;
    }
}

TEST_F(Window, ClosingAsksWithTheProgramsRunningNow) {
    pane(0)->setFocus();
    window->splitFocused(true);
    f.link().receive(message("created", "s2"));
    // The list from when the window became key said nothing runs; by now two programs do.
    hostLists({{"s1", ""}, {"s2", ""}});
    struct Case {
        int button;
        std::vector<std::string> ops;
        bool closes;
    };
    answer = 2; // cancel
    // Closing waits for a fresh list, so nothing is asked until the next hostLists.
    window->close();
    EXPECT_TRUE(asked.empty()) << "asked before the fresh list came";
    hostLists({{"s1", "make"}, {"s2", "vim"}});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Работают программы: make, vim");
    EXPECT_FALSE(askedWhileDelivering) << "the question's loop would hold back the host's later messages";
    EXPECT_TRUE(window->isOpen());
    EXPECT_TRUE(sessionOps().empty());

    answer = 0; // keep running
    // With answer 0, each session is detached instead of killed and the window goes away.
    window->close();
    hostLists({{"s1", "make"}, {"s2", "vim"}});
    EXPECT_EQ(sessionOps(), (std::vector<std::string>{"detach s1", "detach s2"}));
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
    EXPECT_TRUE(f.terminals->controllers().empty() || f.terminals->controllers().size() == 0);
}

TEST_F(Window, ClosingWithoutProgramsEndsTheSessionsWithoutAsking) {
    window->close();
    // Nothing runs in s1, so the session is killed without a question.
    hostLists({{"s1", ""}});
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(sessionOps(), std::vector<std::string>{"kill s1"});
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
}

TEST_F(Window, AWindowWhoseHostHasGoneClosesAtOnce) {
    // Once the connection is gone, closing does not wait for a list that cannot come.
    f.hostDies();
    ASSERT_TRUE(waitFor([&] { return !f.terminals->connected(); }));
    window->close();
    EXPECT_TRUE(waitFor([&] { return window.isNull() || !window->isVisible(); }));
}

TEST_F(Window, ClosingAPaneKeepsItsSessionWhenTheOwnerSaysSoAndTheLastPaneClosesTheWindow) {
    pane(0)->setFocus();
    window->splitFocused(true);
    f.link().receive(message("created", "s2"));
    ASSERT_TRUE(waitFor([&] { return pane(1)->hasFocus(); }));
    answer = 0;
    // Closing the focused s2 pane asks about htop alone; answer 0 detaches s2 and leaves s1
    // untouched.
    window->closePane();
    hostLists({{"s1", ""}, {"s2", "htop"}});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "В этой вкладке работает «htop»");
    EXPECT_EQ(sessionOps(), std::vector<std::string>{"detach s2"});
    ASSERT_EQ(window->views().size(), 1u);
    // The survivor fills the window and takes the focus.
    EXPECT_TRUE(waitFor([&] { return pane(0)->hasFocus(); }));
    EXPECT_EQ(qobject_cast<QSplitter*>(pane(0)->parentWidget()), nullptr);

    // The last pane has nothing running, so s1 is killed without a second question and the window
    // closes with it.
    window->closePane();
    hostLists({{"s1", ""}});
    EXPECT_EQ(sessionOps(), (std::vector<std::string>{"detach s2", "kill s1"}));
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Window, DetachLeavesEverySessionRunning) {
    pane(0)->setFocus();
    window->splitFocused(false);
    f.link().receive(message("created", "s2"));
    // Detaching sends "detach" for every session in pane order and asks nothing, even though the
    // list is never fetched.
    window->detachSession();
    EXPECT_EQ(sessionOps(), (std::vector<std::string>{"detach s1", "detach s2"}));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
}

TEST_F(Window, AnExitedSessionTakesItsPaneAndTheWindowGoesWithItsLastPane) {
    // A host report that s1 exited removes its pane; being the last one, the window closes with no
    // kill or detach sent.
    f.link().receive(message("exited", "s1"));
    EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
    EXPECT_TRUE(sessionOps().empty());
}
