/*
 * Renders the cleanup window from `cleanupScreen`, rebuilding everything on each `rebuild`. Model
 * calls triggered by clicks and toggles are deferred with a queued invocation, because they cause
 * a rebuild that deletes the widget that sent the signal. The content reads from top to bottom as
 * follows: the optional request block, the explanation, one of three list states, the consent
 * link, the uninstall link and the result line. Below them, a stretch, a divider and the footer
 * keep the buttons at the foot. Closing and opening the uninstall window go through callbacks that
 * may be empty.
 */
#include "Tovik_Welmo/maintenance/ui/CleanupView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Empty callbacks are skipped, so the view works without `close` or `openUninstall`.
void call(const std::function<void()>& f) {
    if (f) {
        f();
    }
}

// Runs once the click that asked for it is over, since it rebuilds the view.
void later(QWidget* owner, std::function<void()> work) {
    // The work runs on a later turn of the event loop. If `owner` is destroyed before then, Qt
    // drops the call.
    QMetaObject::invokeMethod(owner, std::move(work), Qt::QueuedConnection);
}

// Disabling the row widget also disables its checkbox, so an item that cannot be ticked ignores
// clicks.
QWidget* itemRow(CleanupModel& model, const CleanupRowScreen& row, const Theme& theme, QWidget* owner) {
    auto* w = new QWidget;
    w->setObjectName("cleanupRow");
    w->setProperty("itemID", qtext(row.id));
    w->setToolTip(plainTip(row.tooltip));
    w->setEnabled(row.enabled);
    auto* r = panelRow(w, 6);
    r->setAlignment(Qt::AlignTop);
    auto* box = new QCheckBox;
    box->setObjectName("cleanupCheck");
    box->setChecked(row.checked);
    box->setFocusPolicy(Qt::StrongFocus);
    // The id is copied into both lambdas, so the deferred call still names the right item after
    // the rebuild has destroyed this row.
    QObject::connect(box, &QCheckBox::toggled, owner, [owner, &model, id = row.id](bool on) {
        later(owner, [&model, id, on] { model.setSelected(id, on); });
    });
    r->addWidget(box, 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* t = stack(texts, 1);
    auto* top = new QWidget;
    auto* tr = panelRow(top, 6);
    // A row that cannot be ticked now reads dimmed; a long title (the kinds of installers it finds)
    // wraps within the window's width.
    auto* title = styledLabel(row.title, theme, TextStyle::body, row.enabled ? theme.primary : theme.tertiary,
                              QFont::Normal, 0);
    title->setObjectName("cleanupTitle");
    tr->addWidget(title, 1);
    auto* size =
        styledLabel(row.size, theme, TextStyle::callout, row.enabled ? theme.secondary : theme.tertiary);
    size->setObjectName("cleanupSize");
    tr->addWidget(size, 0, Qt::AlignTop);
    t->addWidget(top);
    t->addWidget(styledLabel(row.after, theme, TextStyle::caption2, theme.secondary, QFont::Normal, 0));
    // The skipped note appears only when the model says part of the item was not removed, and it
    // is drawn in orange.
    if (row.skipped) {
        auto* skipped = styledLabel(*row.skipped, theme, TextStyle::caption2, theme.color(Tint::orange),
                                    QFont::Normal, 0);
        skipped->setObjectName("cleanupSkipped");
        t->addWidget(skipped);
    }
    r->addWidget(texts, 1);
    return w;
}

} // namespace

// The language is read once, so a change of UI language shows only in a newly built view.
// `rebuild` comes last, after every member it reads has been set.
CleanupView::CleanupView(CleanupModel& model, std::function<void()> close,
                         std::function<void()> openUninstall, QWidget* parent)
    : RebuiltView(kCleanupWidth, parent), model_(model), close_(std::move(close)),
      openUninstall_(std::move(openUninstall)), russian_(uiIsRussian()) {
    setObjectName("cleanupView");
    // The window can be widened and heightened; the footer stays at its foot.
    widenFreely();
    roomyButtons(this);
    rebuild();
}

void CleanupView::build() {
    Theme theme = Theme::of(palette());
    // Each build takes a fresh screen from the model, so every change shows up in full.
    auto s = cleanupScreen(model_, russian_);
    // `freshContent` gives a new content widget for this build to fill.
    auto* column = stack(freshContent(), 10);

    // The reason line needs the request title, because it is placed inside the request block.
    if (s.requestTitle) {
        auto* request = new QWidget;
        request->setObjectName("cleanupRequest");
        auto* q = stack(request, 4);
        auto* header = new QWidget;
        auto* h = panelRow(header, 6);
        h->addWidget(diskSymbolLabel("sparkles", 16, theme.color(Tint::orange)));
        h->addWidget(styledLabel(*s.requestTitle, theme, TextStyle::headline, theme.primary), 1);
        q->addWidget(header);
        if (s.requestReason) {
            auto* reason =
                styledLabel(*s.requestReason, theme, TextStyle::callout, theme.secondary, QFont::Normal, 0);
            reason->setObjectName("cleanupReason");
            q->addWidget(reason);
        }
        column->addWidget(request);
    }
    column->addWidget(
        styledLabel(s.explanation, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));

    // Exactly one of the three list states is drawn. The measuring and empty states both reuse
    // `listNote` as their text.
    switch (s.list) {
    case CleanupScreen::List::measuring: {
        auto* measuring = new QWidget;
        measuring->setObjectName("cleanupMeasuring");
        auto* m = panelRow(measuring, 8);
        m->setContentsMargins(0, 8, 0, 8);
        m->addWidget(new Spinner(theme.secondary));
        m->addWidget(styledLabel(s.listNote, theme, TextStyle::callout, theme.primary), 1);
        column->addWidget(measuring);
        break;
    }
    case CleanupScreen::List::empty: {
        auto* empty = styledLabel(s.listNote, theme, TextStyle::callout, theme.primary);
        empty->setObjectName("cleanupEmpty");
        empty->setContentsMargins(0, 8, 0, 8);
        column->addWidget(empty);
        break;
    }
    case CleanupScreen::List::rows: {
        auto* rows = new QWidget;
        rows->setObjectName("cleanupItems");
        auto* list = stack(rows, 8);
        for (const auto& row : s.rows) {
            list->addWidget(itemRow(model_, row, theme, this));
        }
        column->addWidget(rows);
        break;
    }
    }

    // The link can be shown but disabled, following `consentEnabled`. A click grants the user
    // folders on a later turn.
    if (s.consentShown) {
        auto* consent = new QWidget;
        consent->setObjectName("cleanupConsent");
        auto* c = stack(consent, 2);
        auto* link = linkButton(s.consentLink, theme, TextStyle::caption);
        link->setObjectName("cleanupConsentLink");
        link->setEnabled(s.consentEnabled);
        connect(link, &QToolButton::clicked, this,
                [this] { later(this, [this] { model_.allowUserFolders(); }); });
        c->addWidget(link, 0, Qt::AlignLeft);
        c->addWidget(
            styledLabel(s.consentNote, theme, TextStyle::caption2, theme.secondary, QFont::Normal, 0));
        column->addWidget(consent);
    }

    auto* uninstall = linkButton(s.uninstallLink, theme, TextStyle::caption);
    uninstall->setObjectName("cleanupUninstall");
    // The cleanup window is closed before the uninstall window is opened, and each callback runs
    // only when it is set.
    connect(uninstall, &QToolButton::clicked, this, [this] {
        call(close_);
        call(openUninstall_);
    });
    column->addWidget(uninstall, 0, Qt::AlignLeft);

    // The result line appears only after a cleanup has reported one, with its details in the
    // tooltip.
    if (s.resultLine) {
        auto* result =
            styledLabel(*s.resultLine, theme, TextStyle::callout, theme.color(Tint::green), QFont::DemiBold);
        result->setObjectName("cleanupResult");
        result->setToolTip(plainTip(s.resultTooltip));
        column->addWidget(result);
    }

    // The stretch sits before the divider, so the divider and footer stay at the bottom when the
    // window is taller than its content.
    column->addStretch(1);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    auto* footer = new QWidget;
    auto* f = panelRow(footer, 8);
    auto* selected = styledLabel(s.selectedLine, theme, TextStyle::callout, theme.primary);
    selected->setObjectName("cleanupSelected");
    f->addWidget(selected);
    f->addStretch(1);
    // The spinner stands between the total and the buttons while the screen asks for it.
    if (s.spinner) {
        auto* spinner = new Spinner(theme.secondary);
        spinner->setObjectName("cleanupRunning");
        f->addWidget(spinner);
    }
    auto* done = plainButton(s.doneButton);
    done->setObjectName("cleanupDone");
    // Done only closes the window, so it needs no deferral.
    connect(done, &QPushButton::clicked, this, [this] { call(close_); });
    f->addWidget(done);
    auto* clean = prominentButton(s.cleanButton, theme.color(Tint::accent));
    clean->setObjectName("cleanupClean");
    clean->setEnabled(s.cleanEnabled);
    // Clean is enabled only when the screen allows it, and its call is deferred like every other
    // model change.
    connect(clean, &QPushButton::clicked, this, [this] { later(this, [this] { model_.clean(); }); });
    f->addWidget(clean);
    column->addWidget(footer);
}

} // namespace welmo
