// The uninstall window's result: the last removal's message and the items that could not be
// removed, with why, what the owner can do and the retry.

#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallViewParts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWorkspace.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace welmo {

namespace T = UninstallWindowTexts;
using namespace uninstall_parts;

// The label is shown exactly when the model has a message; its colour depends on whether the
// removal failed and whether items remain.
void UninstallView::syncMessage() {
    const auto& text = model_.message();
    message_->setVisible(text.has_value());
    if (text) {
        message_->setText(qtext(*text));
        ink(message_, theme_.color(T::messageTint(model_.failed(), !model_.remaining().empty())));
    }
}

// Nothing remaining gives an empty key, so the panel is cleared once after it last showed items
// and then left alone. retryable is worked out once for each failure and used for both the key and
// the advice, so the two always agree.
void UninstallView::syncFailures() {
    const auto& remaining = model_.remaining();
    std::vector<bool> retryable;
    std::string key =
        remaining.empty() ? "" : flag(theme_.dark) + flag(model_.retrying()) + flag(model_.running());
    for (const auto& f : remaining) {
        retryable.push_back(model_.retryable(f));
        key += f.path + "\t" + f.app + "\t" + std::string(Uninstall::kindName(f.kind)) + "\t" + f.reason +
               flag(retryable.back()) + "\n";
    }
    if (key != failuresKey_) {
        failuresKey_ = key;
        // offerRetry_ is reset before either clearing or rebuilding, so it only ever points into
        // the panel currently shown.
        offerRetry_ = nullptr;
        if (remaining.empty()) {
            replaceIn(failures_, nullptr);
            // Returning early skips the checkbox sync, which would have nothing to act on here
            // anyway.
            return;
        }
        auto* panel = new RoundedBox(8, Qt::transparent, faded(theme_.color(Tint::orange), 0.5));
        auto* column = stack(panel, 6);
        column->setContentsMargins(10, 10, 10, 10);
        auto* title = styledLabel(T::failureTitle(remaining.size()), theme_, TextStyle::callout,
                                  theme_.color(Tint::orange), QFont::DemiBold);
        title->setObjectName("failureTitle");
        column->addWidget(title);
        auto* rows = new QWidget;
        auto* rowStack = stack(rows, 4);
        for (const auto& f : remaining) {
            rowStack->addWidget(failureRow(f));
        }
        rowStack->addStretch(1);
        auto* area = scrollList(rows, T::failureListHeight(remaining.size()));
        area->setObjectName("failureList");
        column->addWidget(area);
        // The advice depends on the failures together with their retryable flags. ordinaryInk
        // chooses the primary ink over the advice's own tint.
        auto advice = T::protectedAdvice(remaining, retryable);
        if (advice) {
            auto* text = styledLabel(advice->text, theme_, TextStyle::caption,
                                     advice->ordinaryInk ? theme_.primary : theme_.color(advice->tint),
                                     QFont::Normal, 0);
            text->setObjectName("protectedAdvice");
            column->addWidget(text);
        }
        if (auto permission = T::permissionAdvice(remaining)) {
            auto* text =
                styledLabel(*permission, theme_, TextStyle::caption, theme_.primary, QFont::Normal, 0);
            text->setObjectName("permissionAdvice");
            column->addWidget(text);
        }
        // Whenever the panel is shown, it always contains the offer-retry checkbox.
        offerRetry_ = new QCheckBox(qtext(T::offerRetryCheckbox()));
        offerRetry_->setObjectName("offerRetry");
        offerRetry_->setFont(Theme::font(TextStyle::caption));
        connect(offerRetry_, &QCheckBox::toggled, this, [this](bool on) { model_.setOfferRetry(on); });
        column->addWidget(offerRetry_);
        auto* buttons = new QWidget;
        auto* buttonLine = line(buttons);
        if (advice && advice->settingsButton) {
            auto* settings = new QPushButton(qtext(T::fullDiskAccessTitle()));
            settings->setObjectName("fullDiskAccess");
            // Opens the system's full-disk-access settings through the fixed address held in the
            // texts.
            connect(settings, &QPushButton::clicked, this, [] { openAddress(T::kFullDiskAccessURL); });
            buttonLine->addWidget(settings);
        }
        buttonLine->addStretch(1);
        // retrying is part of the key, so this spinner appears and disappears through rebuilds.
        if (model_.retrying()) {
            buttonLine->addWidget(new SmallSpinner(theme_.secondary));
        }
        auto* forget = new QPushButton(qtext(T::forgetTitle()));
        forget->setObjectName("forget");
        // Both enabled states are worked out at build time; running and retrying are in the key,
        // so a change to either causes a rebuild.
        forget->setEnabled(T::forgetEnabled(model_));
        connect(forget, &QPushButton::clicked, this, [this] { model_.forgetRemaining(); });
        buttonLine->addWidget(forget);
        auto* retry = new QPushButton(qtext(T::retryTitle()));
        retry->setObjectName("retry");
        retry->setEnabled(T::retryEnabled(model_));
        connect(retry, &QPushButton::clicked, this, [this] { model_.retry(); });
        buttonLine->addWidget(retry);
        column->addWidget(buttons);
        replaceIn(failures_, panel);
    }
    // The box is synced after every call, with its signal blocked, so a user's toggle sent to the
    // model is not echoed back to it.
    if (offerRetry_) {
        QSignalBlocker quiet(offerRetry_);
        offerRetry_->setChecked(model_.offerRetry());
    }
}

QWidget* UninstallView::failureRow(const Uninstall::Failure& f) {
    auto* row = new QWidget;
    row->setObjectName("failureRow");
    row->setMinimumHeight(fontScaled(T::kRowHeight - 4));
    auto* layout = line(row, 6);
    auto* texts = new QWidget;
    // The tooltip is set on the text column, not on the whole row, so the reveal button keeps its
    // own tooltip.
    texts->setToolTip(plainTip(T::failureTooltip(f)));
    auto* column = stack(texts, 0);
    column->addWidget(
        elidedLabel(T::lastComponent(f.path), theme_, TextStyle::body, theme_.primary, kInner - 160));
    auto* detail =
        styledLabel(T::failureDetail(f), theme_, TextStyle::caption2, theme_.secondary, QFont::Normal, 2);
    detail->setObjectName("failureDetail");
    column->addWidget(detail);
    layout->addWidget(texts, 1);
    auto* reveal = linkButton(T::revealTitle(), theme_);
    reveal->setObjectName("reveal");
    // Using detail as the context object removes the connection when a rebuild deletes the label.
    // If the reveal fails, the detail line shows the failure text until the next rebuild.
    connect(reveal, &QToolButton::clicked, detail, [detail, path = f.path] {
        if (!revealInFileManager(path)) {
            detail->setText(qtext(T::revealFailed()));
        }
    });
    layout->addWidget(reveal);
    return row;
}

} // namespace welmo
