// The pane view offscreen: it paints only the rows that changed, selects by drag, word and line,
// copies and pastes (bracketed when asked), leaves the mouse to a program that reports it unless
// Shift is held, finds text, zooms, and turns keys into the bytes the shell reads.
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/terminal/ui/FindBar.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// beeps counts the pane's bell callbacks, which a failed find raises.
struct PaneView : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    HostTerminalView view;
    int beeps = 0;

    PaneView() {
        view.setBeep([this] { ++beeps; });
        view.resize(800, 480);
        view.show();
        f.terminals->connect();
        f.terminals->attachSession(view, "s1", std::nullopt);
    }
    // Waits until the pending frame is painted.
    void settle() {
        ASSERT_TRUE(waitFor([this] { return !view.paintPending(); }));
        // After the frame is painted, remaining events are processed so the widget's state is
        // current.
        QCoreApplication::processEvents();
    }
    // Each input is a pair of session id and the bytes the pane sent.
    std::vector<std::pair<std::string, std::string>> inputs() { return f.link().inputs(); }
    QPointF cellCentre(int col, int row) const {
        auto cell = view.cellSize();
        return {HostTerminalView::kPadding + (col + 0.5) * cell.width(),
                HostTerminalView::kPadding + (row + 0.5) * cell.height()};
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers mods = {}) {
        QMouseEvent e(type, at, view.mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), mods);
        QApplication::sendEvent(&view, &e);
    }
    void key(int code, Qt::KeyboardModifiers mods, const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, code, mods, text);
        QApplication::sendEvent(&view, &e);
    }
};

} // namespace

TEST_F(PaneView, PaintsOnlyTheRowsThatChanged) {
    f.link().output("s1", "first line\r\nsecond line\r\n");
    // A full repaint first, then settle, so the baseline count excludes the first paint.
    view.repaint();
    settle();
    auto [cols, rows] = view.gridSize();
    EXPECT_GT(rows, 10);
    uint64_t before = view.paintedRows();
    f.link().output("s1", "x");
    settle();
    uint64_t changed = view.paintedRows() - before;
    EXPECT_GE(changed, 1u);
    // One character on row 2 may touch its row and the row the cursor leaves or reaches, hence at
    // most two.
    EXPECT_LE(changed, 2u) << "rows repainted for one character";
    EXPECT_NE(view.screenText().find("first line\nsecond line\nx"), std::string::npos);

    // Nothing new: nothing painted.
    before = view.paintedRows();
    settle();
    EXPECT_LE(view.paintedRows() - before, 1u);
}

TEST_F(PaneView, ADragSelectsAndCopyPutsTheTextOnTheClipboard) {
    f.link().output("s1", "hello wide world\r\nnext-line/path.txt here\r\n");
    // In "hello wide world" columns 6 to 9 hold "wide" and column 10 is the space after it.
    mouse(QEvent::MouseButtonPress, cellCentre(6, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, cellCentre(10, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellCentre(10, 0), Qt::LeftButton);
    EXPECT_EQ(view.selectedText(), "wide");
    // Ctrl+Shift+C is the copy action.
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "wide");
    // Copying sent nothing to the shell.
    EXPECT_TRUE(inputs().empty());

    // A double click takes the word (with the path characters), a third click the line.
    mouse(QEvent::MouseButtonPress, cellCentre(3, 1), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellCentre(3, 1), Qt::LeftButton);
    // The press and release before the double click are the first click; the press after it is the
    // third, which takes the whole line.
    mouse(QEvent::MouseButtonDblClick, cellCentre(3, 1), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellCentre(3, 1), Qt::LeftButton);
    EXPECT_EQ(view.selectedText(), "next-line/path.txt");
    mouse(QEvent::MouseButtonPress, cellCentre(3, 1), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellCentre(3, 1), Qt::LeftButton);
    EXPECT_EQ(view.selectedText(), "next-line/path.txt here");
}

TEST_F(PaneView, AProgramThatReportsTheMouseGetsItUnlessShiftIsHeld) {
    // Mode 1000 turns on xterm mouse reports and 1006 asks for the SGR form.
    f.link().output("s1", "text here\r\n\x1b[?1000h\x1b[?1006h");
    mouse(QEvent::MouseButtonPress, cellCentre(2, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellCentre(2, 0), Qt::LeftButton);
    auto sent = inputs();
    ASSERT_EQ(sent.size(), 2u);
    // The cell at column 2, row 0 is reported 1-based as 3;1, with M for the press and m for the
    // release.
    EXPECT_EQ(sent[0].second, "\x1b[<0;3;1M");
    EXPECT_EQ(sent[1].second, "\x1b[<0;3;1m");
    EXPECT_FALSE(view.hasSelection());

    mouse(QEvent::MouseButtonPress, cellCentre(0, 0), Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, cellCentre(4, 0), Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, cellCentre(4, 0), Qt::LeftButton, Qt::ShiftModifier);
    // With Shift held no report is sent (still two inputs) and the drag selects columns 0 to 3.
    EXPECT_EQ(inputs().size(), 2u);
    EXPECT_EQ(view.selectedText(), "text");
}

TEST_F(PaneView, PasteIsBracketedWhenTheProgramAsksAndKeysBecomeTheShellsBytes) {
    QApplication::clipboard()->setText("echo a\necho b");
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The first paste comes before mode 2004 is on, so only the second is wrapped in 200~ and
    // 201~; both turn the newline into a carriage return.
    f.link().output("s1", "\x1b[?2004h");
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_A, Qt::NoModifier, "a");
    key(Qt::Key_A, Qt::ShiftModifier, "A");
    key(Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
    key(Qt::Key_D, Qt::ControlModifier, QString(QChar(4)));
    key(Qt::Key_Return, Qt::NoModifier, "\r");
    key(Qt::Key_Up, Qt::NoModifier);
    // Backspace sends 0x7f even though its event text is 0x08.
    key(Qt::Key_Backspace, Qt::NoModifier, "\x08");
    key(Qt::Key_Tab, Qt::NoModifier, "\t");
    key(Qt::Key_X, Qt::AltModifier, "x");
    std::vector<std::string> bytes;
    for (const auto& [session, data] : inputs()) {
        EXPECT_EQ(session, "s1");
        bytes.push_back(data);
    }
    EXPECT_EQ(bytes, (std::vector<std::string>{"echo a\recho b", "\x1b[200~echo a\recho b\x1b[201~", "a", "A",
                                               "\x03", "\x04", "\r", "\x1b[A", "\x7f", "\t", "x"}))
        << "the default profile leaves Option-as-Meta off, so Alt adds no Esc";
}

TEST_F(PaneView, ThePasteActionRecordsEachTextItPastesAndNothingElse) {
    std::vector<std::string> recorded;
    // The recorder is set on the class, so it is cleared before the test ends.
    HostTerminalView::setPasteRecorder([&](const std::string& text) { recorded.push_back(text); });
    QApplication::clipboard()->setText("first");
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::clipboard()->clear();
    // An empty clipboard records nothing and sends nothing: no empty entry shows up among the
    // inputs.
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier); // an empty clipboard: nothing to keep
    QApplication::clipboard()->setText("second");
    mouse(QEvent::MouseButtonPress, cellCentre(1, 1), Qt::MiddleButton); // not the paste action
    mouse(QEvent::MouseButtonRelease, cellCentre(1, 1), Qt::MiddleButton);
    HostTerminalView::setPasteRecorder(nullptr);
    // With no recorder the paste action still sends the text.
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(recorded, std::vector<std::string>{"first"});
    std::vector<std::string> sent;
    for (const auto& [session, data] : inputs()) {
        sent.push_back(data);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second", "second"}));
}

TEST_F(PaneView, FindScrollsToAMatchAndBeepsOnceWhenThereIsNone) {
    f.link().output("s1", "the needle is here\r\n");
    for (int i = 0; i < 200; ++i) {
        f.link().output("s1", "filler " + std::to_string(i) + "\r\n");
    }
    settle();
    size_t bottom = view.engine().topVisibleRow();
    // 201 lines scroll the live screen below the top, so topVisibleRow is above 0 before the find.
    ASSERT_GT(bottom, 0u);
    view.openFind();
    EXPECT_TRUE(view.findBar()->isVisible());
    view.findBar()->setText("NEEDLE");
    // The find matches regardless of case: "NEEDLE" selects "needle", and the view scrolls back to
    // row 0.
    EXPECT_TRUE(view.findNext());
    EXPECT_EQ(view.selectedText(), "needle");
    EXPECT_EQ(view.engine().topVisibleRow(), 0u);
    EXPECT_EQ(view.scrollBar()->value(), 0);
    EXPECT_EQ(beeps, 0);

    view.findBar()->setText("haystack");
    EXPECT_FALSE(view.findNext());
    EXPECT_EQ(beeps, 1);
    // Typing returns to the live screen.
    key(Qt::Key_Z, Qt::NoModifier, "z");
    EXPECT_EQ(view.engine().topVisibleRow(), bottom);
}

TEST_F(PaneView, ZoomChangesTheGridButNeverBelowOneCellAndResizesOnceAtATime) {
    auto [cols, rows] = view.gridSize();
    size_t resizes = 0;
    // Every call recounts all resize control messages sent since the link began.
    auto count = [&] {
        resizes = 0;
        for (const auto& m : f.link().controls()) {
            resizes += m.op == "resize";
        }
        return resizes;
    };
    view.biggerFont();
    auto [biggerCols, biggerRows] = view.gridSize();
    EXPECT_LT(biggerCols, cols);
    EXPECT_EQ(view.fontPointSize(), HostTerminalView::kFontSize + 1);
    // One step of zoom changes the grid and sends a single resize message.
    EXPECT_EQ(count(), 1u);
    view.actualSizeFont();
    EXPECT_EQ(view.gridSize(), (std::pair<int, int>{cols, rows}));
    for (int i = 0; i < 20; ++i) {
        view.smallerFont();
    }
    // Twenty steps down stop at 7 points.
    EXPECT_EQ(view.fontPointSize(), 7.0);

    // One resize of the widget, one resize message.
    size_t before = count();
    view.resize(640, 300);
    settle();
    EXPECT_EQ(count(), before + 1);
    // Past the window's size, the grid keeps one cell.
    view.actualSizeFont();
    for (int i = 0; i < 400; ++i) {
        view.biggerFont();
    }
    // 400 steps up pass what the window can hold, and the grid stays at one column and one row
    // rather than zero.
    EXPECT_EQ(view.gridSize(), (std::pair<int, int>{1, 1}));
}

TEST_F(PaneView, TheBadgeShowsItsTextFaintlyAndHidesWhenEmpty) {
    // "\(session)" expands to the session's id, here "s1".
    view.badgeFormat = "\\(session)";
    view.updateBadge();
    EXPECT_TRUE(view.badgeLabel()->isVisible());
    EXPECT_EQ(view.badgeLabel()->text().toStdString(), "s1");
    EXPECT_NEAR(view.badgeLabel()->palette().color(QPalette::WindowText).alphaF(), 0.22, 0.01);
    view.badgeFormat.clear();
    view.updateBadge();
    EXPECT_FALSE(view.badgeLabel()->isVisible());
}

// A program names itself in the badge; a name that looks like markup shows as written, never as
// formatting, pictures or links.
TEST_F(PaneView, ATitleThatLooksLikeMarkupShowsAsWrittenInTheBadge) {
    view.badgeFormat = "\\(title)";
    const std::string title = "<b><font size=7>root</font></b><img src=\"/etc/passwd\">";
    // OSC 2 sets the title; BEL ends the sequence.
    view.feed("\x1b]2;" + title + "\x07");
    ASSERT_EQ(view.badgeLabel()->text().toStdString(), title);
    QFontMetrics metrics(view.badgeLabel()->font());
    // Read as rich text, the tags would take no width, so a hint at least as wide as the raw text
    // shows it is laid out as plain characters.
    EXPECT_GE(view.badgeLabel()->sizeHint().width(),
              metrics.horizontalAdvance(QString::fromStdString(title)));
}

TEST_F(PaneView, AProfileSetsTheFontTheColoursTheCursorAndTheBadge) {
    TerminalProfile profile = TerminalProfile::standard();
    profile.fontName = "No Such Font Anywhere";
    profile.fontSize = 13;
    // "bar" with blinking off gives the steady bar; the badge format expands to "[s1]".
    profile.cursor = "bar";
    profile.cursorBlink = false;
    profile.scrollbackLines = 500;
    profile.badge = "[\\(session)]";
    view.fontDelta = 2;
    TerminalScheme scheme = TerminalScheme::builtIn()[4]; // Dracula
    view.applyProfile(profile, scheme);
    EXPECT_EQ(view.fontPointSize(), 15.0);
    EXPECT_EQ(view.engine().cursorStyle(), term::CursorStyle::SteadyBar);
    EXPECT_EQ(view.engine().scrollbackLimit(), 500u);
    EXPECT_EQ(view.engine().backgroundColor(), (term::Rgb{0x28, 0x2A, 0x36}));
    EXPECT_EQ(view.engine().paletteColor(1), (term::Rgb{0xFF, 0x55, 0x55}));
    EXPECT_EQ(view.badgeLabel()->text().toStdString(), "[s1]");
    EXPECT_EQ(view.profileID, profile.id);
}
