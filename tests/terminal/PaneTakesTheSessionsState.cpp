// A pane that attaches to a running session is fed the host's snapshot and then the program's
// output: its engine must be in the session's state, so that what follows draws as it does in the
// session and the program's modes (mouse reports, a hidden cursor, bracketed paste) keep working.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "term/mirror/ScreenMirror.hpp"
#include "tests/term/SnapshotStateCases.hpp"
#include "tests/terminal/QtRealHostTerminals.hpp"

#include <QMouseEvent>

using namespace welmo;
using namespace welmo::test_terminal;
using snapshot_cases::sameState;
using snapshot_cases::stateOf;

namespace {

TEST(PaneAfterAttach, WhatFollowsDrawsAsTheStreamAlone) {
    qtApp();
    HostTerminalView view;
    view.resize(800, 480);
    auto [cols, rows] = view.gridSize();
    for (const auto& c : snapshot_cases::cases()) {
        term::ScreenMirror mirror(cols, rows, 2000);
        mirror.terminal->feed(c.prefix);
        // As the client does on attaching again: a fresh engine, the snapshot, then the output.
        view.resetEngine();
        view.feed(mirror.snapshot(1000));
        view.feed(c.rest);
        term::Terminal stream(cols, rows, 2000);
        stream.feed(c.prefix + c.rest);
        EXPECT_TRUE(sameState(stateOf(view.engine()), stateOf(stream))) << c.name;
    }
}

struct PaneReattaches : QtRealHostTerminals {
    static std::unique_ptr<HostTerminalView> newView() {
        auto view = std::make_unique<HostTerminalView>();
        view->resize(800, 480);
        view->show();
        return view;
    }
    static bool shows(const HostTerminalView& view, const std::string& text) {
        return view.screenText().find(text) != std::string::npos;
    }
};

TEST_F(PaneReattaches, MouseReportsAndTheProgramsModesKeepWorking) {
    // A program in the manner of mc: button-event tracking with SGR reports, a hidden cursor and
    // bracketed paste; it then shows every byte it reads.
    TerminalProfile profile = profileOf("p",
                                        "sh -c \"printf '\\033[?1002h\\033[?1006h\\033[?25l\\033[?2004h'; "
                                        "stty raw -echo; printf 'ready\\r\\n'; "
                                        "exec cat -v\"",
                                        "home", "");
    auto first = newView();
    ASSERT_TRUE(terminals->connect());
    terminals->createSession(*first, profile, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return shows(*first, "ready"); })) << first->screenText();
    std::string id = *first->session;

    // The window goes; another one attaches to the session later.
    terminals->closeSession(*first, true);
    first.reset();
    auto second = newView();
    terminals->attachSession(*second, id, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return shows(*second, "ready"); })) << second->screenText();

    const term::Modes& modes = second->engine().modes();
    EXPECT_EQ(modes.mouseTracking, term::MouseTracking::ButtonEvent);
    EXPECT_EQ(modes.mouseEncoding, term::MouseEncoding::Sgr);
    EXPECT_FALSE(modes.cursorVisible);
    EXPECT_TRUE(modes.bracketedPaste);

    // A click on the cell in column 5, row 3 reaches the program as its report.
    QSizeF cell = second->cellSize();
    QPointF at(HostTerminalView::kPadding + 4.5 * cell.width(),
               HostTerminalView::kPadding + 2.5 * cell.height());
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, second->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(second.get(), &e);
    }
    EXPECT_TRUE(waitFor([&] { return shows(*second, "^[[<0;5;3M^[[<0;5;3m"); })) << second->screenText();
    EXPECT_FALSE(second->hasSelection());
    terminals->closeSession(*second, false);
}

} // namespace
