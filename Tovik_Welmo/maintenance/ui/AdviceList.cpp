/*
 * Builds the advice tab once, from the snapshot that `adviceScreen` takes at construction. First
 * comes an optional "recent" part with a header and its rows. Then comes one part per group, each
 * with a header of dot, label, wrapping note and total, followed by its rows. Last comes an empty
 * note when the screen has one. Rows share two builders, and any row that carries a button gets a
 * control that calls `DiskUsageModel::perform` with that row's action. The view does not rebuild
 * itself when the model changes.
 */
#include "Tovik_Welmo/maintenance/ui/AdviceList.hpp"

#include "Tovik_Welmo/common/ui/Keyboard.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace welmo {

namespace {

// The caller must only pass rows whose `button` is set, because it is dereferenced here. The
// action is copied into a shared pointer so that the lambda owns it after the row screen is gone.
// The connection's context is `owner`, so clicks stop reaching the model once `owner` is
// destroyed. `model` is captured by reference, so it must outlive `owner`.
QPushButton* actionButton(DiskUsageModel& model, const AdviceRowScreen& row, QWidget* owner) {
    auto* button = new QPushButton(qtext(*row.button));
    button->setObjectName("adviceAction");
    button->setFont(Theme::font(TextStyle::caption));
    reachableByKeyboard(button);
    auto action = std::make_shared<const DiskUsage::Action>(row.action);
    QObject::connect(button, &QPushButton::clicked, owner, [&model, action] { model.perform(*action); });
    return button;
}

// The row shows a tinted dot, then the title over the description (both elided in the middle),
// then the size, and the action button when the row has one. Hovering the row shows its full path.
QWidget* recentRow(DiskUsageModel& model, const AdviceRowScreen& row, const Theme& theme, QWidget* owner) {
    auto* w = new QWidget;
    w->setObjectName("recentRow");
    w->setToolTip(plainTip(row.path));
    auto* r = panelRow(w, 8);
    // The left margin of 15 indents the rows under their part's header.
    r->setContentsMargins(15, 0, 0, 0);
    r->addWidget(new DotView(diskColor(row.tint, theme), 7));
    auto* names = new QWidget;
    auto* n = stack(names, 0);
    n->addWidget(new ElidedLabel(row.title, Theme::font(TextStyle::body), theme.primary));
    n->addWidget(new ElidedLabel(row.what, Theme::font(TextStyle::caption2), theme.secondary));
    r->addWidget(names, 1);
    auto* size = styledLabel(row.size, theme, TextStyle::callout, theme.primary);
    size->setObjectName("recentGrowth");
    r->addWidget(size);
    if (row.button) {
        r->addWidget(actionButton(model, row, owner));
    }
    return w;
}

// This row differs from a recent row in three ways: it uses the file's own icon, it shows the size
// beside the title, and it adds the "how" line. All of its children are top-aligned, so the icon
// and button line up with the title when the text wraps.
QWidget* adviceRow(DiskUsageModel& model, const AdviceRowScreen& row, const Theme& theme, QWidget* owner) {
    auto* w = new QWidget;
    w->setObjectName("adviceRow");
    w->setToolTip(plainTip(row.path));
    auto* r = panelRow(w, 8);
    r->setContentsMargins(15, 0, 0, 0);
    r->setAlignment(Qt::AlignTop);
    // `iconLabel` caches icons by path, so repeated paths reuse the same icon.
    r->addWidget(iconLabel(row.path, 20), 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* t = stack(texts, 1);
    auto* top = new QWidget;
    auto* tr = panelRow(top, 6);
    auto* title = new ElidedLabel(row.title, Theme::font(TextStyle::body), theme.primary);
    title->setObjectName("adviceTitle");
    tr->addWidget(title, 1);
    auto* size = styledLabel(row.size, theme, TextStyle::callout, theme.primary);
    size->setObjectName("adviceSize");
    tr->addWidget(size);
    t->addWidget(top);
    t->addWidget(styledLabel(row.what, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));
    t->addWidget(styledLabel(row.how, theme, TextStyle::caption2, theme.secondary, QFont::Normal, 0));
    r->addWidget(texts, 1);
    if (row.button) {
        r->addWidget(actionButton(model, row, owner), 0, Qt::AlignTop);
    }
    return w;
}

} // namespace

AdviceListView::AdviceListView(DiskUsageModel& model, const Theme& theme, bool russian, QWidget* parent)
    : QWidget(parent) {
    setObjectName("adviceList");
    // `russian` chooses the language of the screen's texts, and the screen is read only here.
    auto screen = adviceScreen(model, russian);
    auto* column = stack(this, 12);
    column->setContentsMargins(0, 0, 6, 0);

    // The recent part, header included, appears only when the screen gives it a title. Its rows
    // are not shown without that title.
    if (screen.recentTitle) {
        auto* part = new QWidget;
        part->setObjectName("recentPart");
        auto* p = stack(part, 6);
        auto* header = new QWidget;
        auto* h = panelRow(header, 6);
        h->addWidget(diskSymbolLabel("clock.arrow.circlepath", 14, diskColor(DiskTint::blue, theme)));
        auto* title = styledLabel(*screen.recentTitle, theme, TextStyle::headline, theme.primary);
        title->setObjectName("recentTitle");
        h->addWidget(title);
        h->addStretch(1);
        p->addWidget(header);
        for (const auto& row : screen.recent) {
            p->addWidget(recentRow(model, row, theme, this));
        }
        column->addWidget(part);
    }
    // Groups appear in the order the screen lists them.
    for (const auto& group : screen.groups) {
        auto* part = new QWidget;
        part->setObjectName("adviceGroup");
        // The group's safety is stored as a text property on the part, which style sheets or
        // lookups can match. `fromUtf8` reads the pointer up to its terminating NUL.
        part->setProperty("safety", QString::fromUtf8(DiskUsage::text(group.safety).data()));
        auto* p = stack(part, 6);
        auto* header = new QWidget;
        auto* h = panelRow(header, 6);
        h->addWidget(new DotView(diskColor(group.tint, theme), 9));
        auto* label = styledLabel(group.label, theme, TextStyle::headline, theme.primary);
        label->setObjectName("groupLabel");
        h->addWidget(label);
        // Wrapped, never cut: the note says which way the group's items go.
        auto* note = styledLabel(group.note, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
        note->setObjectName("groupNote");
        h->addWidget(note, 1);
        auto* total = styledLabel(group.total, theme, TextStyle::callout, theme.secondary);
        total->setObjectName("groupTotal");
        h->addWidget(total);
        p->addWidget(header);
        for (const auto& row : group.rows) {
            p->addWidget(adviceRow(model, row, theme, this));
        }
        column->addWidget(part);
    }
    // The empty note sits after the groups, so it can appear alongside them if the screen supplies
    // both.
    if (screen.emptyNote) {
        auto* note =
            styledLabel(*screen.emptyNote, theme, TextStyle::callout, theme.primary, QFont::Normal, 0);
        note->setObjectName("adviceEmpty");
        column->addWidget(note);
    }
    // The final stretch keeps the parts at the top when the view is taller than its content.
    column->addStretch(1);
}

} // namespace welmo
