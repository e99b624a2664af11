/*
 * Shows an AI tool's cleanup request in a decision window and carries the owner's answer to the
 * store; uninstall requests and the retry offer go to the uninstall window when one is set. A
 * DecisionWindow only shows text and buttons. It reports an approval through its action callback
 * and a close through onClose, and RequestWindowsView turns those into store answers. On approval,
 * the approved answer is computed inside the background function and posted back through a way
 * taken from back_. When that way can no longer reach the view, the answer is written straight to
 * the store.
 */
#include "Tovik_Welmo/ui/RequestWindows.hpp"

#include "Tovik_Welmo/model/Localized.hpp"
#include "Tovik_Welmo/model/RequestAnswers.hpp"
#include "Tovik_Welmo/model/SizeTexts.hpp"
#include "Tovik_Welmo/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/ui/PanelTheme.hpp"
#include "core/store/Mailboxes.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace welmo {

DecisionWindow::DecisionWindow() {
    setMinimumWidth(420);
    // The outer layout has no spacing and holds only the content widget that each present() fills.
    auto* outer = stack(this, 0);
    outer->setContentsMargins(16, 16, 16, 16);
}

void DecisionWindow::present(const std::string& title, const std::vector<std::string>& lines,
                             const std::string& action, std::function<void()> onAction) {
    setWindowTitle(qtext(title));
    Theme theme = Theme::of(palette());
    auto* column = stack(replaceContent(content_), 10);
    column->addWidget(styledLabel(title, theme, TextStyle::headline, theme.primary));
    for (const auto& line : lines) {
        column->addWidget(styledLabel(line, theme, TextStyle::callout, theme.secondary, QFont::Normal, 0));
    }
    auto* buttons = new QWidget;
    buttons->setObjectName("decisionButtons");
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // Declining is just closing: closeEvent then runs onClose, which answers a request that is
    // still pending.
    auto* later = plainButton(localized("Отказаться"));
    connect(later, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(later);
    auto* act = prominentButton(action, theme.color(Tint::accent));
    act->setObjectName("decisionAction");
    // Disabling the button row stops a second press from starting the action twice. busy_ is set
    // before onAction so that a close during the work is refused.
    connect(act, &QPushButton::clicked, this, [this, buttons, onAction = std::move(onAction)] {
        buttons->setEnabled(false);
        busy_ = true;
        onAction();
    });
    row->addWidget(act);
    column->addWidget(buttons);
    // content_ joins the outer layout only once it is filled, so adjustSize sizes the window to
    // every line, at least 420 points wide from the constructor.
    layout()->addWidget(content_);
    adjustSize();
    // show, raise and activateWindow together bring an already open window to the front as well as
    // a new one.
    show();
    raise();
    activateWindow();
}

// Ends the busy state and hides the row found by its object name. The result is appended under the
// request text, and the window can be closed again.
void DecisionWindow::finished(const std::string& line) {
    busy_ = false;
    if (auto* buttons = findChild<QWidget*>("decisionButtons")) {
        buttons->hide();
    }
    if (content_) {
        Theme theme = Theme::of(palette());
        content_->layout()->addWidget(
            styledLabel(line, theme, TextStyle::callout, theme.primary, QFont::Normal, 0));
    }
}

void DecisionWindow::closeEvent(QCloseEvent* event) {
    // An approved action is running: its answer is still to come, and closing now would answer the
    // request as declined and let the mailbox show it again.
    if (busy_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // onClose runs only for a close that was accepted, after the widget's own handling.
    if (onClose) {
        onClose();
    }
}

RequestWindowsView::RequestWindowsView(Executor& mainQueue,
                                       std::function<void(std::function<void()>)> background,
                                       std::function<bool()> offerRetry,
                                       std::function<void(const std::string&)> log)
    : background_(std::move(background)), offerRetry_(std::move(offerRetry)), log_(std::move(log)),
      back_(mainQueue) {}

// Marks the end so that an onClose running while cleanup_ is torn down declines nothing.
RequestWindowsView::~RequestWindowsView() {
    terminating_ = true;
}

bool RequestWindowsView::cleanupVisible() const {
    return cleanup_ && cleanup_->isVisible();
}

bool RequestWindowsView::uninstallVisible() const {
    return uninstallWindows_ && uninstallWindows_->visible();
}

// The window is made on first use and kept. Its onClose declines only a request still marked
// pending, so a request already answered, or any close once terminating_ is set, leaves the store
// alone.
void RequestWindowsView::showCleanup(const std::optional<CleanupSuggestion>& request) {
    if (!request) {
        if (log_) {
            log_("the cleanup window is not part of this build");
        }
        return;
    }
    if (!cleanup_) {
        cleanup_ = std::make_unique<DecisionWindow>();
        cleanup_->onClose = [this] {
            if (!terminating_ && cleanupRequest_ && cleanupRequest_->status == "pending") {
                answerCleanup(RequestAnswers::declineCleanup(*cleanupRequest_, welmo::Clock::now()));
            }
        };
    }
    // The request is remembered before the window shows, since onClose and cleanupRequest() read
    // it.
    cleanupRequest_ = request;
    std::vector<std::string> lines{localized("AI просит освободить место: ") + request->reason};
    for (const auto& id : request->itemIDs) {
        lines.push_back("• " + id);
    }
    cleanup_->present(
        localized("Освободить место"), lines, localized("Очистить"), [this, way = back_.way(), r = *request] {
            background_([this, way, r] {
                auto answered = RequestAnswers::approveCleanup(r, welmo::Clock::now());
                // Back on the main queue the answer is stored and shown in the window; if the way
                // back is closed, only the store gets it and the window is not touched.
                bool posted = way->post([this, way, answered] {
                    if (!way->open()) {
                        WelmoStore::answerCleanupSuggestion(answered);
                        return;
                    }
                    answerCleanup(answered);
                    cleanup_->finished(localized("Освобождено: ") + sizeText(answered.freedBytes));
                });
                // A post that was not accepted still records the approval in the store, so an
                // approved cleanup is not lost.
                if (!posted) {
                    WelmoStore::answerCleanupSuggestion(answered);
                }
            });
        });
}

void RequestWindowsView::showUninstall(const std::optional<UninstallSuggestion>& request,
                                       const std::optional<std::string>& preselect, bool retry) {
    if (uninstallWindows_) {
        uninstallWindows_->show(request, preselect, retry);
    } else if (log_) {
        log_("no uninstall window to show the request in");
    }
}

std::optional<UninstallSuggestion> RequestWindowsView::uninstallRequest() const {
    return uninstallWindows_ ? uninstallWindows_->request() : std::nullopt;
}

// Falls back to the constructor's function when no uninstall window is set, and to false when that
// function is empty too.
bool RequestWindowsView::offerRetry() const {
    if (uninstallWindows_) {
        return uninstallWindows_->offerRetry();
    }
    return offerRetry_ && offerRetry_();
}

void RequestWindowsView::terminating() {
    terminating_ = true;
    if (uninstallWindows_) {
        uninstallWindows_->setTerminating();
    }
}

// The answered copy becomes cleanupRequest_, and onClose declines only while this copy's status is
// still pending.
void RequestWindowsView::answerCleanup(CleanupSuggestion answered) {
    WelmoStore::answerCleanupSuggestion(answered);
    cleanupRequest_ = std::move(answered);
}

} // namespace welmo
