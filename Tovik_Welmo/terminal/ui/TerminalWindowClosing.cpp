// The terminal window's closing: which sessions go with a pane or the window, the question asked
// first when a program still runs in one of them, and detaching a session instead.

#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace welmo {

namespace {

int askWithAlert(QWidget* parent, const TerminalWindowTexts::CloseQuestion& q) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(q.message));
    box.setInformativeText(QString::fromStdString(q.informative));
    std::vector<QPushButton*> buttons;
    for (const auto& title : q.buttons) {
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    }
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.back());
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return int(i);
        }
    }
    return -1;
}

} // namespace

void TerminalWindowController::closeSessions(const std::vector<TerminalPane*>& panes, bool detach) {
    if (auto t = terminals_.lock()) {
        for (TerminalPane* p : panes) {
            t->closeSession(*p, detach);
        }
    }
}

TerminalWindowTexts::CloseChoice TerminalWindowController::ask(const std::vector<TerminalPane*>& panes) {
    auto t = terminals_.lock();
    auto question = TerminalWindowTexts::closeQuestion(TerminalWindowTexts::runningPrograms(panes, t.get()));
    if (!question) {
        return TerminalWindowTexts::CloseChoice::endSessions;
    }
    int answer = asker_ ? asker_(*question) : askWithAlert(this, *question);
    return TerminalWindowTexts::choiceOfButton(answer);
}

void TerminalWindowController::askThen(std::function<std::vector<TerminalPane*>()> which,
                                       std::function<void(TerminalWindowTexts::CloseChoice)> then) {
    if (asking_) {
        return;
    }
    auto t = terminals_.lock();
    if (!t || !t->connected()) {
        // Answered on the next turn: a close asked for from inside a close event is ignored.
        asking_ = true;
        auto choice = ask(which());
        QPointer<TerminalWindowController> self(this);
        QTimer::singleShot(0, this, [self, then, choice] {
            self->asking_ = false;
            then(choice);
        });
        return;
    }
    // The list the host sent when the window became key may be old: a program started since
    // would be ended without a word. Ask for the list now, and ask the owner once it is here.
    asking_ = true;
    QPointer<TerminalWindowController> self(this);
    auto done = std::make_shared<bool>(false);
    auto decide = [self, done, which, then](const std::vector<TermSessionInfo>&) {
        if (*done || !self) {
            return;
        }
        *done = true;
        // The question gets a turn of its own: its loop must not run inside the delivery of the
        // host's list, which would hold back every later message of the host until it is answered.
        QTimer::singleShot(0, self, [self, which, then] {
            auto choice = self->ask(which());
            if (self) {
                self->asking_ = false;
            }
            then(choice);
        });
    };
    QTimer::singleShot(kListWaitMs, this, [decide] { decide({}); });
    t->listSessions(decide);
}

void TerminalWindowController::closePane() {
    HostTerminalView* pane = focusedView();
    if (pane == nullptr) {
        return;
    }
    if (!terminals_.lock()) {
        removePane(*pane);
        return;
    }
    QPointer<HostTerminalView> target(pane);
    QPointer<TerminalWindowController> self(this);
    askThen(
        [target] {
            return target ? std::vector<TerminalPane*>{target.data()} : std::vector<TerminalPane*>{};
        },
        [self, target](TerminalWindowTexts::CloseChoice choice) {
            if (!self || !target || choice == TerminalWindowTexts::CloseChoice::cancel) {
                return;
            }
            self->closeSessions({target.data()}, choice == TerminalWindowTexts::CloseChoice::keepRunning);
            self->removePane(*target);
        });
}

void TerminalWindowController::detachSession() {
    detaching_ = true;
    closeSessions(panes(), true);
    close();
}

void TerminalWindowController::closeEvent(QCloseEvent* event) {
    if (detaching_ || closeApproved_) {
        event->accept();
        windowWillClose();
        return;
    }
    event->ignore();
    QPointer<TerminalWindowController> self(this);
    askThen([self] { return self ? self->panes() : std::vector<TerminalPane*>{}; },
            [self](TerminalWindowTexts::CloseChoice choice) {
                if (!self) {
                    return;
                }
                switch (choice) {
                case TerminalWindowTexts::CloseChoice::cancel:
                    return;
                case TerminalWindowTexts::CloseChoice::endSessions:
                    self->closeSessions(self->panes(), false);
                    self->detaching_ = true;
                    break;
                case TerminalWindowTexts::CloseChoice::keepRunning:
                    self->detaching_ = true;
                    self->closeSessions(self->panes(), true);
                    break;
                }
                self->closeApproved_ = true;
                self->close();
            });
}

void TerminalWindowController::windowWillClose() {
    if (!open_) {
        return;
    }
    if (!detaching_) {
        closeSessions(panes(), false);
    }
    open_ = false;
    // A page's frame holds the keyboard for its other pages and lets it go with its last one.
    if (secureInput_ && isWindow() && internalWinId() != 0) {
        secureInput_->windowDeactivated(internalWinId());
    }
    if (auto t = terminals_.lock()) {
        t->windowClosed(*this);
    }
    emit closed();
    deleteLater();
}

} // namespace welmo
