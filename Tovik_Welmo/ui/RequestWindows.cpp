#include "Tovik_Welmo/ui/RequestWindows.hpp"

#include "Tovik_Welmo/model/Localized.hpp"
#include "Tovik_Welmo/model/RequestAnswers.hpp"
#include "Tovik_Welmo/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/ui/PanelTheme.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/store/Mailboxes.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace welmo {

DecisionWindow::DecisionWindow() {
    setMinimumWidth(420);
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
    auto* later = plainButton(localized("Отказаться"));
    connect(later, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(later);
    auto* act = prominentButton(action, theme.color(Tint::accent));
    act->setObjectName("decisionAction");
    connect(act, &QPushButton::clicked, this, [this, buttons, onAction = std::move(onAction)] {
        buttons->setEnabled(false);
        busy_ = true;
        onAction();
    });
    row->addWidget(act);
    column->addWidget(buttons);
    layout()->addWidget(content_);
    adjustSize();
    show();
    raise();
    activateWindow();
}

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
    if (onClose) {
        onClose();
    }
}

RequestWindowsView::RequestWindowsView(Executor& mainQueue,
                                       std::function<void(std::function<void()>)> background,
                                       std::function<bool()> offerRetry,
                                       std::function<void(const std::string&)> log,
                                       CleanupWindowController& cleanup)
    : background_(std::move(background)), offerRetry_(std::move(offerRetry)), log_(std::move(log)),
      cleanup_(cleanup), back_(mainQueue) {}

RequestWindowsView::~RequestWindowsView() {
    terminating_ = true;
}

bool RequestWindowsView::cleanupVisible() const {
    return cleanup_.visible();
}

bool RequestWindowsView::uninstallVisible() const {
    return uninstall_ && uninstall_->isVisible();
}

void RequestWindowsView::showCleanup(const std::optional<CleanupSuggestion>& request) {
    cleanup_.show(request);
}

void RequestWindowsView::showUninstall(const std::optional<UninstallSuggestion>& request,
                                       const std::optional<std::string>&, bool retry) {
    if (!uninstall_) {
        uninstall_ = std::make_unique<DecisionWindow>();
        uninstall_->onClose = [this] {
            if (!terminating_ && uninstallRequest_ && uninstallRequest_->status == "pending") {
                answerUninstall(RequestAnswers::declineUninstall(*uninstallRequest_, welmo::Clock::now()));
            }
        };
    }
    auto way = back_.way();
    if (request) {
        uninstallRequest_ = request;
        std::vector<std::string> lines{localized("AI просит удалить программу: ") + request->reason,
                                       request->appName + " — " + request->appPath};
        uninstall_->present(
            localized("Удалить программу"), lines, localized("Удалить"), [this, way, r = *request] {
                background_([this, way, r] {
                    auto answered = RequestAnswers::approveUninstall(r, welmo::Clock::now());
                    bool posted = way->post([this, way, answered] {
                        if (!way->open()) {
                            WelmoStore::answerUninstallSuggestion(answered);
                            return;
                        }
                        answerUninstall(answered);
                        uninstall_->finished(answered.removed ? localized("Удалено в Корзину")
                                                              : localized("Не удалось удалить"));
                    });
                    if (!posted) {
                        WelmoStore::answerUninstallSuggestion(answered);
                    }
                });
            });
        return;
    }
    if (!retry) {
        if (log_) {
            log_("the uninstall window is not part of this build");
        }
        return;
    }
    uninstallRequest_.reset();
    auto failures = Uninstall::loadFailures();
    if (failures.empty()) {
        return;
    }
    std::vector<std::string> lines{localized("Прошлое удаление оставило файлы:")};
    for (const auto& f : failures) {
        lines.push_back("• " + f.path + " — " + f.reason);
    }
    uninstall_->present(localized("Удалить программу"), lines, localized("Повторить"), [this, way, failures] {
        background_([this, way, failures] {
            auto errors = RequestAnswers::retryLeftovers(failures);
            way->post([this, way, errors] {
                if (way->open()) {
                    uninstall_->finished(errors.empty()
                                             ? localized("Готово")
                                             : localized("Осталось: ") + std::to_string(errors.size()));
                }
            });
        });
    });
}

void RequestWindowsView::answerUninstall(UninstallSuggestion answered) {
    WelmoStore::answerUninstallSuggestion(answered);
    uninstallRequest_ = std::move(answered);
}

} // namespace welmo
