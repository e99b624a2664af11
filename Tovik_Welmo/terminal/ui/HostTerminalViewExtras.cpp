// The pane's extras: command marks, output triggers and their notices, the proprietary escape
// sequence, links and the clipboard.
#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/terminal/model/TerminalAccessibility.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "platform/Notifications.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <cmath>

namespace welmo {

namespace {

// Process-wide holder of the owner's setting, shared by every pane. An empty function means no
// setting has been installed.
std::function<bool()>& clipboardReadSetting() {
    static std::function<bool()> allowed;
    return allowed;
}

} // namespace

void HostTerminalView::setClipboardReadSetting(std::function<bool()> allowed) {
    clipboardReadSetting() = std::move(allowed);
}

// Gives the clock and each Desktop hook its live behaviour. setClock and desktop() let callers
// replace them afterwards.
void HostTerminalView::installDefaultDesktop() {
    clock_ = [] { return std::chrono::steady_clock::now(); };
    desktop_.open = [](const std::string& target, bool file) {
        // A file target goes through fromLocalFile, so a path becomes a file URL. Any other target
        // is parsed in strict mode, so a malformed address gives an invalid URL.
        QDesktopServices::openUrl(file ? QUrl::fromLocalFile(QString::fromStdString(target))
                                       : QUrl(QString::fromStdString(target), QUrl::StrictMode));
    };
    // Modal: exec blocks until the owner answers. Cancel is the default button, and only a click
    // on the Open button returns true.
    desktop_.askToOpen = [this](const std::string& target) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(TerminalExtras::askToOpenTitle()));
        box.setInformativeText(QString::fromStdString(TerminalExtras::askToOpenText(target)));
        QPushButton* open =
            box.addButton(QString::fromStdString(TerminalExtras::openButton()), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(cancel);
        box.exec();
        return box.clickedButton() == open;
    };
    desktop_.attention = [this](bool critical) {
        // Once: the urgency clears after a moment; critical: it stays until the window is activated.
        QApplication::alert(window(), critical ? 0 : 1500);
    };
    desktop_.applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // Requires a visible, active window inside an active application; with no window it is false.
    desktop_.looking = [this] {
        return window() != nullptr && window()->isVisible() && window()->isActiveWindow() &&
               desktop_.applicationActive();
    };
    // False until a setting is installed; after that, whatever the setting answers at each read.
    desktop_.clipboardReadAllowed = [] { return clipboardReadSetting() && clipboardReadSetting()(); };
}

// Marks.

void HostTerminalView::handleShellMark(std::string_view payload) {
    // When the payload ends a command, shellMark returns its exit code and duration. A notice goes
    // out only when the owner is not looking at this pane's window.
    auto finished = marks_.shellMark(*engine_, payload, clock_());
    if (finished && !desktop_.looking()) {
        notifyCommandFinished(finished->exitCode, finished->seconds);
    }
}

void HostTerminalView::jumpToMark(bool forward) {
    // With no mark in the asked direction, the pane beeps. Otherwise the engine scrolls to the
    // mark's buffer row, and the damage that scroll leaves is flushed.
    auto row = marks_.jumpTarget(*engine_, forward);
    if (!row) {
        beep();
        return;
    }
    engine_->scrollTo(*row);
    flushDamage();
}

void HostTerminalView::copyLastOutput() {
    // When the marks hold no last output, the pane beeps and the clipboard keeps what it had.
    auto text = marks_.lastOutput(*engine_);
    if (!text) {
        beep();
        return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(*text), QClipboard::Clipboard);
}

void HostTerminalView::notifyCommandFinished(int64_t exitCode, int64_t seconds) {
    postNotification(hostTitle, TerminalCommandMarks::noticeText(exitCode, seconds));
}

// Falls back to the bell both when the platform has no notification service and when posting
// fails.
void HostTerminalView::postNotification(const std::string& title, const std::string& body) {
    auto service = platform::notifications();
    std::string shown = title.empty() ? localized("Терминал") : title;
    if (!service || !service->post(shown, body)) {
        beep();
    }
}

// Triggers.

void HostTerminalView::processOutput(std::string_view bytes) {
    // process returns the firings for this chunk, each with the line that matched, and they are
    // fired in that order.
    for (const auto& firing : triggers_.process(bytes, clock_())) {
        fireTrigger(firing.trigger, firing.line);
    }
}

// bell beeps, and attention asks for attention once. send types the parameter followed by a
// carriage return. Any other action posts a notice whose body is the parameter, or the matched
// line when the parameter is empty.
void HostTerminalView::fireTrigger(const TerminalTrigger& trigger, const std::string& line) {
    if (trigger.action == TriggerAction::bell) {
        beep();
    } else if (trigger.action == TriggerAction::attention) {
        desktop_.attention(false);
    } else if (trigger.action == TriggerAction::send) {
        // Only this pane's session, whatever the window broadcasts.
        auto t = terminals.lock();
        // The reply is dropped when the pane has no session, the lock yields nothing, or there is
        // no connection.
        if (session && t && t->connection() != nullptr) {
            // The trailing carriage return makes the reply act as if Enter were pressed after it.
            std::string reply = trigger.parameter + "\r";
            t->connection()->send(TermFrame::input(*session, Bytes(reply.begin(), reply.end())));
        }
    } else {
        postNotification(hostTitle, trigger.parameter.empty() ? line : trigger.parameter);
    }
}

// The proprietary sequence.

void HostTerminalView::handleOSC1337(std::string_view payload) {
    using K = TerminalExtras::Osc1337::Kind;
    auto command = TerminalExtras::parseOsc1337(payload);
    switch (command.kind) {
    case K::setMark:
        marks_.setMark(*engine_);
        break;
    case K::currentDir:
        // The folder and the badge format both feed the badge, so a change to either redraws it.
        cwd = command.text;
        updateBadge();
        break;
    case K::badgeFormat:
        badgeFormat = command.text;
        updateBadge();
        break;
    case K::attention:
        desktop_.attention(command.critical);
        break;
    case K::stealFocus:
        stealFocus();
        break;
    case K::clearScrollback:
        resetEngine();
        break;
    case K::cursorShape:
        engine_->setCursorStyle(command.cursor);
        break;
    case K::ignored:
        break;
    }
}

void HostTerminalView::stealFocus() {
    // A program in a pane may bring its window forward only while the owner works in this
    // application; from the background it asks for attention instead of taking the keyboard.
    if (!desktop_.applicationActive()) {
        desktop_.attention(false);
        return;
    }
    // With the application active, only a visible window is raised and activated; a hidden one is
    // left alone.
    if (QWidget* w = window(); w != nullptr && w->isVisible()) {
        w->raise();
        w->activateWindow();
    }
}

// Links and the clipboard.

void HostTerminalView::openLink(const std::string& link) {
    using A = TerminalExtras::LinkDecision::Action;
    // decideLink gets the link together with the folder the shell last reported (cwd), and picks
    // one of four actions.
    auto decision = TerminalExtras::decideLink(link, cwd);
    switch (decision.action) {
    case A::openUrl:
        desktop_.open(decision.target, false);
        break;
    case A::openFile:
        desktop_.open(decision.target, true);
        break;
    case A::ask:
        if (desktop_.askToOpen(decision.target)) {
            // Once the owner agrees, a target that starts with '/' opens as a file, and anything
            // else opens as an address.
            bool file = !decision.target.empty() && decision.target.front() == '/';
            desktop_.open(decision.target, file);
        }
        break;
    case A::beep:
        beep();
        break;
    }
}

std::string HostTerminalView::linkAt(const QPointF& point) const {
    // cellAt clamps the point to the screen, so a point in the padding still names a cell. A
    // buffer row with no line gives no link.
    term::BufferPoint p = cellAt(point);
    const term::Line* line = engine_->line(p.row);
    if (line == nullptr) {
        return {};
    }
    // Link id 0 means the cell carries no OSC 8 hyperlink. An id the engine no longer knows falls
    // through to the word under the cell.
    if (uint16_t id = line->cell(p.col).link; id != 0) {
        if (const term::Hyperlink* link = engine_->hyperlink(id)) {
            return link->uri;
        }
    }
    return TerminalExtras::linkCandidate(*line, p.col);
}

void HostTerminalView::copyToClipboard(std::string_view bytes) {
    // clipboardText turns the bytes the program sent into text. When it gives none, the clipboard
    // keeps its content.
    if (auto text = TerminalExtras::clipboardText(bytes)) {
        QApplication::clipboard()->setText(QString::fromStdString(*text), QClipboard::Clipboard);
    }
}

// Programs get nothing unless the owner's setting allows it, and nothing when the clipboard holds
// no text. Otherwise they get the clipboard's text as UTF-8.
std::optional<std::string> HostTerminalView::readClipboard() {
    if (!desktop_.clipboardReadAllowed()) {
        return std::nullopt;
    }
    const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

} // namespace welmo

// Accessibility.

namespace welmo {

// Built on first request and cached in the mutable axScreen_. scheduleAccessibilityNotice drops
// the cache, so the next request rebuilds it.
const TerminalText::Screen& HostTerminalView::accessibilityText() const {
    if (!axScreen_) {
        axScreen_ = TerminalAccessibility::screenOf(*engine_);
    }
    return *axScreen_;
}

// Coalesces notices. Every call drops the cached text, but only the first call while a notice is
// pending starts the timer, and later calls are covered by that same firing.
void HostTerminalView::scheduleAccessibilityNotice() {
    axScreen_.reset();
    if (axNotifyPending_) {
        return;
    }
    axNotifyPending_ = true;
    // The QPointer lets the delayed lambda see whether the view was destroyed before it ran.
    QPointer<HostTerminalView> self(this);
    QTimer::singleShot(TerminalAccessibility::kNoticeDelayMs, this, [self] {
        if (!self) {
            return;
        }
        self->axNotifyPending_ = false;
        // The count rises on each firing, whether or not a reader is active.
        ++self->axNotices_;
        if (QAccessible::isActive()) {
            // AT-SPI readers speak new output from the text-changed notice; the value notice
            // alone tells them nothing of a text area.
            const std::string& now = self->accessibilityText().text;
            if (now != self->axAnnounced_) {
                // changeBetween gives the position, the removed text and the inserted text between
                // what readers were last told and the screen now. An unchanged screen sends no
                // text notice.
                auto change = TerminalAccessibility::changeBetween(self->axAnnounced_, now);
                QAccessibleTextUpdateEvent update(self.data(), int(change.position),
                                                  QString::fromStdString(change.removed),
                                                  QString::fromStdString(change.inserted));
                QAccessible::updateAccessibility(&update);
                self->axAnnounced_ = now;
            }
            // The value and cursor notices go out on every firing while accessibility is active,
            // whether or not the text changed.
            QAccessibleValueChangeEvent value(self.data(),
                                              QString::fromStdString(self->accessibilityText().text));
            QAccessible::updateAccessibility(&value);
            QAccessibleTextCursorEvent cursor(self.data(), int(self->accessibilityText().cursor));
            QAccessible::updateAccessibility(&cursor);
        }
    });
}

void HostTerminalView::showMenuAtCursor() {
    // menuY places the cursor's line within the widget's height. The event is sent on a later pass
    // of the event loop, so doAction returns first.
    double y = TerminalAccessibility::menuY(accessibilityText(), height(), engine_->rows());
    QPointer<HostTerminalView> self(this);
    QTimer::singleShot(0, this, [self, y] {
        if (!self) {
            return;
        }
        // Whatever context menu the pane offers, as a right click there would open it.
        QPoint at(20, int(y));
        // A keyboard-reason event at x 20 on the cursor's line, carrying its global position for
        // placing the menu.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, self->mapToGlobal(at));
        QApplication::sendEvent(self.data(), &event);
    });
}

} // namespace welmo
