// The pane's input: keys (the shortcut table first, then the key encoder), the input method, focus
// and the cursor's blink, and the mouse (reports to the program, selection and the wheel).
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

// Maps Qt modifiers to the engine's bits. Alt counts only when altAsMeta is set, and Qt's Meta
// modifier is never passed on.
uint8_t modifiersOf(Qt::KeyboardModifiers m, bool altAsMeta) {
    uint8_t out = 0;
    if (m & Qt::ShiftModifier) {
        out |= term::Shift;
    }
    if ((m & Qt::AltModifier) && altAsMeta) {
        out |= term::Alt;
    }
    if (m & Qt::ControlModifier) {
        out |= term::Control;
    }
    return out;
}

// Keys with their own encodings. Backtab maps to Tab and gets Shift added in keyPressEvent. F1 to
// F12 map by offset (Key_F5 gives F1 + 4), so term::Key's function keys must stay in order.
std::optional<term::Key> specialKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return term::Key::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return term::Key::Tab;
    case Qt::Key_Backspace:
        return term::Key::Backspace;
    case Qt::Key_Escape:
        return term::Key::Escape;
    case Qt::Key_Up:
        return term::Key::Up;
    case Qt::Key_Down:
        return term::Key::Down;
    case Qt::Key_Left:
        return term::Key::Left;
    case Qt::Key_Right:
        return term::Key::Right;
    case Qt::Key_Home:
        return term::Key::Home;
    case Qt::Key_End:
        return term::Key::End;
    case Qt::Key_PageUp:
        return term::Key::PageUp;
    case Qt::Key_PageDown:
        return term::Key::PageDown;
    case Qt::Key_Insert:
        return term::Key::Insert;
    case Qt::Key_Delete:
        return term::Key::Delete;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return term::Key(int(term::Key::F1) + (key - Qt::Key_F1));
    }
    return std::nullopt;
}

// The key's name as the shortcut table writes it.
std::string keyName(int key) {
    // Qt's letter and digit key codes equal their uppercase ASCII, so the name is that one
    // character: Key_A gives "A". Keys not listed give an empty name.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return std::string(1, char(key));
    }
    switch (key) {
    case Qt::Key_Up:
        return "Up";
    case Qt::Key_Down:
        return "Down";
    case Qt::Key_Left:
        return "Left";
    case Qt::Key_Right:
        return "Right";
    case Qt::Key_Plus:
        return "Plus";
    case Qt::Key_Equal:
        return "Equal";
    case Qt::Key_Minus:
        return "Minus";
    case Qt::Key_Underscore:
        return "Underscore";
    case Qt::Key_ParenRight:
        return "ParenRight";
    case Qt::Key_Insert:
        return "Ins";
    default:
        return {};
    }
}

// Unlike modifiersOf, this counts every modifier, Meta included, and takes no Alt setting.
unsigned shortcutModifiers(Qt::KeyboardModifiers m) {
    unsigned out = 0;
    if (m & Qt::ControlModifier) {
        out |= ctrlKey;
    }
    if (m & Qt::ShiftModifier) {
        out |= shiftKey;
    }
    if (m & Qt::AltModifier) {
        out |= altKey;
    }
    if (m & Qt::MetaModifier) {
        out |= metaKey;
    }
    return out;
}
} // namespace

// Keys.

bool HostTerminalView::event(QEvent* event) {
    // Tab and the shortcuts of other widgets belong to the shell while the pane has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting every override makes Qt deliver the key to this widget as a key press instead
        // of firing another widget's shortcut. The pane's own table then runs in keyPressEvent.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Returning false keeps Tab and Backtab from moving the focus, so they reach keyPressEvent and the
// program.
bool HostTerminalView::focusNextPrevChild(bool) {
    return false;
}

void HostTerminalView::keyPressEvent(QKeyEvent* event) {
    // The shortcut table comes first. A command that runCommand accepts consumes the key; a mapped
    // command the pane declines falls through, and the key goes to the program.
    if (auto command = terminalCommandFor(keyName(event->key()), shortcutModifiers(event->modifiers()))) {
        if (runCommand(*command)) {
            return;
        }
    }
    // Alt is always taken here; whether it survives is decided below by optionAsMeta_.
    uint8_t mods = modifiersOf(event->modifiers(), true);
    term::KeyEvent key;
    key.modifiers = mods;
    if (auto special = specialKey(event->key())) {
        key.key = *special;
        if (event->key() == Qt::Key_Backtab) {
            key.modifiers |= term::Shift;
        }
    } else if ((mods & term::Control) != 0 && event->key() < 0x80 && event->key() >= 0x20) {
        // Ctrl with a character: the engine turns the plain character into its control byte.
        char c = char(event->key());
        // Key codes below 0x80 are ASCII, so Ctrl+C (0x43) sends "c". Shift is dropped, so
        // Ctrl+Shift+C sends the same text, while Alt stays.
        key.text = std::string(1, char(std::tolower(static_cast<unsigned char>(c))));
        key.modifiers &= uint8_t(~term::Shift);
    } else {
        QString text = event->text();
        // A key with no text, such as a lone modifier, sends nothing and leaves the selection and
        // the scroll position as they were.
        if (text.isEmpty()) {
            return;
        }
        key.text = text.toStdString();
        // The text already carries Shift.
        key.modifiers &= uint8_t(~term::Shift);
    }
    // Without Option-as-Meta, Alt puts no Esc before what a key types; keys whose sequence carries
    // their modifiers (arrows, Home, function keys) keep it.
    bool escPrefixed = key.key == term::Key::Character || key.key == term::Key::Enter ||
                       key.key == term::Key::Tab || key.key == term::Key::Backspace ||
                       key.key == term::Key::Escape;
    if (!optionAsMeta_ && escPrefixed) {
        key.modifiers &= uint8_t(~term::Alt);
    }
    // Typing clears a plain selection but keeps one that shows a find hit.
    if (!selection_.empty() && !hit_) {
        selection_.clear();
    }
    // Every key that goes to the program first returns the view to the live screen, so its echo is
    // in sight.
    engine_->scrollTo(engine_->screenTop());
    // The cursor is shown at once while typing, whatever phase its blink was in.
    blinkOn_ = true;
    engine_->sendKey(key);
    expectEcho();
}

void HostTerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        // Committed text goes straight to the program. The preedit is only drawn, so every event
        // marks all rows for repainting.
        engine_->sendText(event->commitString().toStdString());
    }
    preedit_ = event->preeditString();
    invalidateAll();
    event->accept();
}

QVariant HostTerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImCursorRectangle: {
        // The cursor's buffer row, measured from the first row shown. With screenTop 100, cursor
        // row 5 and topVisibleRow 90, shown is 15. When the view is scrolled back, the rectangle
        // can fall outside the widget.
        size_t row = engine_->screenTop() + size_t(engine_->cursorRow());
        int shown = int(row) - int(engine_->topVisibleRow());
        return QRect(int(kPadding + engine_->cursorColumn() * cellWidth_),
                     int(kPadding + shown * cellHeight_), int(cellWidth_), int(cellHeight_));
    }
    case Qt::ImFont:
        return font_;
    case Qt::ImEnabled:
        return true;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void HostTerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Focus reports go out only when the program has turned them on.
    if (engine_->modes().focusEvents) {
        engine_->sendFocus(true);
    }
    // The window's title and folder follow the focused pane.
    if (TerminalWindowSide* side = windowSide()) {
        side->setTitle(hostTitle);
        // When cwd is unset, the window gets no path.
        side->setRepresentedPath(cwd ? &*cwd : nullptr);
    }
    restartBlink();
    invalidateAll();
}

void HostTerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (engine_->modes().focusEvents) {
        engine_->sendFocus(false);
    }
    restartBlink();
    invalidateAll();
}

// Every restart shows the cursor. The timer runs only for a blinking style in a focused pane, so
// an unfocused pane's cursor holds still.
void HostTerminalView::restartBlink() {
    blinkOn_ = true;
    auto style = engine_->cursorStyle();
    bool blinking = style == term::CursorStyle::BlinkingBlock ||
                    style == term::CursorStyle::BlinkingUnderline || style == term::CursorStyle::BlinkingBar;
    if (blinking && hasFocus()) {
        blinkTimer_.start();
    } else {
        blinkTimer_.stop();
    }
}

// Mouse.

term::BufferPoint HostTerminalView::cellAt(const QPointF& point) const {
    // Floor, then clamp: a point in the padding or past an edge lands on the nearest edge cell.
    // With padding 4 and cell width 8, x = 2 gives floor(-0.25) = -1, which is clamped to 0, and x
    // = 20 gives 2. The buffer row is capped at the last line.
    int col = int(std::floor((point.x() - kPadding) / cellWidth_));
    int row = int(std::floor((point.y() - kPadding) / cellHeight_));
    col = std::clamp(col, 0, engine_->cols() - 1);
    row = std::clamp(row, 0, engine_->rows() - 1);
    size_t buffer = std::min(engine_->topVisibleRow() + size_t(row), engine_->lineCount() - 1);
    return {buffer, col};
}

bool HostTerminalView::reportsMouse(const QMouseEvent* event) const {
    // Shift always selects, whatever the program asked for.
    return engine_->modes().mouseTracking != term::MouseTracking::Off &&
           !(event->modifiers() & Qt::ShiftModifier);
}

bool HostTerminalView::sendMouse(term::MouseButton button, term::MouseAction action, const QPointF& at,
                                 Qt::KeyboardModifiers mods) {
    term::BufferPoint p = cellAt(at);
    term::MouseEvent e;
    e.button = button;
    e.action = action;
    e.col = p.col;
    // Reports use screen rows. A cell scrolled back above the live screen has a negative row and
    // is not sent, so the caller falls back to its own handling.
    e.row = int(p.row) - int(engine_->screenTop());
    e.modifiers = modifiersOf(mods, true);
    if (e.row < 0) {
        return false;
    }
    return engine_->sendMouse(e);
}

namespace {

// Any other button becomes NoButton.
term::MouseButton buttonOf(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton:
        return term::MouseButton::Left;
    case Qt::MiddleButton:
        return term::MouseButton::Middle;
    case Qt::RightButton:
        return term::MouseButton::Right;
    default:
        return term::MouseButton::NoButton;
    }
}

} // namespace

void HostTerminalView::startSelection(term::SelectionMode mode, const QPointF& at) {
    // Dropping the find hit lets the next key press clear this selection.
    selection_ = term::Selection(mode, engine_->screen().linePoint(cellAt(at)));
    hit_.reset();
    selecting_ = true;
    scheduleRepaint();
}

void HostTerminalView::mousePressEvent(QMouseEvent* event) {
    // The click takes the focus first, even when it is then reported to the program.
    setFocus(Qt::MouseFocusReason);
    // Ctrl-click opens a link, as in the desktop's other terminals.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        std::string link = linkAt(event->position());
        if (!link.empty()) {
            openLink(link);
            return;
        }
    }
    // A press the program asked for, and that sendMouse reports as sent, goes only to the program.
    // Otherwise the pane handles it.
    if (reportsMouse(event) && sendMouse(buttonOf(event->button()), term::MouseAction::Press,
                                         event->position(), event->modifiers())) {
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        // A middle click pastes the primary selection where the platform has one, and the
        // clipboard elsewhere.
        auto* clipboard = QApplication::clipboard();
        pasteText(
            clipboard->text(clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard)
                .toStdString());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A third click soon after a double click on the same place selects the line.
    bool near = (event->position() - pressAt_).manhattanLength() < 6;
    if (clickCount_ == 2 && near && lastClick_.isValid() &&
        lastClick_.elapsed() < QApplication::doubleClickInterval()) {
        clickCount_ = 3;
        startSelection(term::SelectionMode::Line, event->position());
    } else {
        // A single press only clears and arms. The character selection starts in mouseMoveEvent
        // once the drag passes 3 pixels, so a plain click selects nothing.
        clickCount_ = 1;
        selection_.clear();
        hit_.reset();
        selecting_ = true;
        scheduleRepaint();
    }
    pressAt_ = event->position();
    lastClick_.start();
}

void HostTerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A reporting program gets the double click as a second press.
    if (reportsMouse(event) && sendMouse(buttonOf(event->button()), term::MouseAction::Press,
                                         event->position(), event->modifiers())) {
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    clickCount_ = 2;
    pressAt_ = event->position();
    lastClick_.start();
    startSelection(term::SelectionMode::Word, event->position());
}

void HostTerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (reportsMouse(event)) {
        auto tracking = engine_->modes().mouseTracking;
        bool held = event->buttons() != Qt::NoButton;
        // AnyEvent reports every move, and ButtonEvent only moves with a button held. The first
        // held button in the order left, middle, right is the one reported.
        if (tracking == term::MouseTracking::AnyEvent ||
            (tracking == term::MouseTracking::ButtonEvent && held)) {
            Qt::MouseButton b = (event->buttons() & Qt::LeftButton)     ? Qt::LeftButton
                                : (event->buttons() & Qt::MiddleButton) ? Qt::MiddleButton
                                : (event->buttons() & Qt::RightButton)  ? Qt::RightButton
                                                                        : Qt::NoButton;
            sendMouse(buttonOf(b), term::MouseAction::Motion, event->position(), event->modifiers());
        }
        // With reporting on, a move still extends a local selection that is already under way.
        if (!selecting_) {
            return;
        }
    }
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    // The 3-pixel dead zone keeps a press with a slight wobble from starting a selection at
    // pressAt_.
    if (selection_.empty()) {
        if ((event->position() - pressAt_).manhattanLength() < 3) {
            return;
        }
        startSelection(term::SelectionMode::Character, pressAt_);
    }
    // Dragging past the top or bottom edge scrolls.
    if (event->position().y() < 0) {
        // Past an edge the view scrolls one line per move event, so scrolling speed follows how
        // often the mouse reports.
        scrollLines(-1);
    } else if (event->position().y() > height()) {
        scrollLines(1);
    }
    selection_.extend(engine_->screen().linePoint(cellAt(event->position())));
    scheduleRepaint();
}

void HostTerminalView::mouseReleaseEvent(QMouseEvent* event) {
    // A release is reported to the program only when no local selection is under way.
    if (reportsMouse(event) && !selecting_ &&
        sendMouse(buttonOf(event->button()), term::MouseAction::Release, event->position(),
                  event->modifiers())) {
        return;
    }
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        selectionToPrimary();
    }
}

void HostTerminalView::scrollLines(int delta) {
    size_t top = engine_->topVisibleRow();
    // Scrolling up stops at buffer row 0 without wrapping the size_t, and scrolling down stops at
    // the live screen's top. Top 2 with delta -5 gives 0; top 100 with screenTop 100 and delta 3
    // gives 103, which is capped at 100.
    size_t want = delta < 0 ? (top > size_t(-delta) ? top - size_t(-delta) : 0) : top + size_t(delta);
    engine_->scrollTo(std::min(want, engine_->screenTop()));
    scheduleAccessibilityNotice();
    flushDamage();
}

void HostTerminalView::wheelEvent(QWheelEvent* event) {
    // One notch is 120 units. Smaller deltas, as from touchpads, still count as one step, so 240
    // gives 2 steps and 30 gives 1. A positive value scrolls up.
    int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        steps = event->angleDelta().y() > 0 ? 1 : (event->angleDelta().y() < 0 ? -1 : 0);
    }
    if (steps == 0) {
        return;
    }
    bool shift = event->modifiers() & Qt::ShiftModifier;
    const auto& modes = engine_->modes();
    if (modes.mouseTracking != term::MouseTracking::Off && !shift) {
        for (int i = 0; i < std::abs(steps); ++i) {
            // Each step sends one wheel press report at the pointer's cell.
            sendMouse(steps > 0 ? term::MouseButton::WheelUp : term::MouseButton::WheelDown,
                      term::MouseAction::Press, event->position(), event->modifiers());
        }
        return;
    }
    if (engine_->isAlternateScreen() && !shift) {
        // A full-screen program without mouse reporting scrolls by its own arrow keys.
        for (int i = 0; i < std::abs(steps) * 3; ++i) {
            // Three arrow presses per step, matching the three lines a step scrolls the
            // scrollback.
            engine_->sendKey({steps > 0 ? term::Key::Up : term::Key::Down, {}, 0});
        }
        return;
    }
    // Positive steps move the view back toward older lines, three lines per step.
    scrollLines(-steps * 3);
}

} // namespace welmo
