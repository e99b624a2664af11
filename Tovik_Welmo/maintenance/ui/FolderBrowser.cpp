/*
 * Builds the folders tab: a header with a back button, the folder's title and its size, over a
 * scroll area of rows for the model's current folder, all taken from folderBrowserScreen. Each row
 * shows a tint dot, an icon and two elided lines. After them comes one of four right-hand parts (a
 * share bar with the size, a counting spinner, a count button or an access note), then a fixed
 * trailing button. Calls that change the folder or start a count go through later, so the rebuild
 * they cause happens after the click; reveal is called directly.
 */
#include "Tovik_Welmo/maintenance/ui/FolderBrowser.hpp"

#include "Tovik_Welmo/common/ui/Keyboard.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Runs once the click that asked for it is over: the browser is rebuilt by what it does.
void later(QWidget* owner, std::function<void()> work) {
    QMetaObject::invokeMethod(owner, std::move(work), Qt::QueuedConnection);
}

QWidget* folderRow(DiskUsageModel& model, const FolderRowScreen& row, const Theme& theme, QWidget* owner) {
    // enter stays empty for rows that cannot be opened. When it is set, the same function serves
    // both a double click on the row and the chevron.
    std::function<void()> enter;
    if (row.enters) {
        // Captures the model by reference and the path by value, so the queued call keeps its path
        // even after the row is rebuilt away.
        enter = [owner, &model, path = row.path] { later(owner, [&model, path] { model.setFolder(path); }); };
    }
    auto* w = new ClickableRow(enter);
    w->setObjectName("folderRow");
    w->setProperty("path", qtext(row.path));
    auto* r = panelRow(w, 8);
    r->setContentsMargins(0, 3, 0, 3);
    auto* dot = new DotView(diskColor(row.tint, theme), 7);
    dot->setToolTip(plainTip(row.dotTooltip));
    r->addWidget(dot);
    r->addWidget(iconLabel(row.path, 18, row.computerIcon));
    auto* names = new QWidget;
    auto* n = stack(names, 0);
    auto* title = new ElidedLabel(row.title, Theme::font(TextStyle::body), theme.primary);
    title->setObjectName("folderTitle");
    n->addWidget(title);
    n->addWidget(new ElidedLabel(row.what, Theme::font(TextStyle::caption2), theme.secondary));
    r->addWidget(names, 1);
    switch (row.right) {
    case FolderRowScreen::Right::share: {
        QColor fill = diskColor(row.tint, theme);
        // The fill is the row's tint at 70% opacity. The track is the secondary colour at 15% of
        // its own opacity: an opaque secondary gives a track alpha of 0.15.
        fill.setAlphaF(0.7);
        QColor track = theme.secondary;
        track.setAlphaF(track.alphaF() * 0.15);
        auto* bar = new ShareBar(row.shareWidth, fill, track);
        bar->setObjectName("shareBar");
        r->addWidget(bar);
        auto* size = styledLabel(row.size, theme, TextStyle::callout, theme.primary);
        size->setObjectName("folderSize");
        // Uses the same fixed, font-scaled width as the big-files sizes, so the sizes line up in a
        // right-aligned column.
        size->setFixedWidth(fontScaled(70));
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r->addWidget(size);
        break;
    }
    case FolderRowScreen::Right::counting: {
        auto* spinner = new Spinner(theme.secondary);
        spinner->setObjectName("countingSpinner");
        r->addWidget(spinner);
        break;
    }
    case FolderRowScreen::Right::countButton: {
        auto* count = new QPushButton(qtext(row.countButton));
        count->setObjectName("countButton");
        count->setFont(Theme::font(TextStyle::caption));
        count->setToolTip(plainTip(row.countTooltip));
        reachableByKeyboard(count);
        // Counting is queued through later, as entering is, because what it does rebuilds this
        // browser.
        QObject::connect(count, &QPushButton::clicked, owner, [owner, &model, path = row.path] {
            later(owner, [&model, path] { model.count(path); });
        });
        r->addWidget(count);
        break;
    }
    case FolderRowScreen::Right::needsAccess: {
        auto* text = styledLabel(row.needsAccess, theme, TextStyle::caption2, theme.secondary);
        text->setObjectName("needsAccess");
        r->addWidget(text);
        break;
    }
    }
    auto* trailing = new QWidget;
    // A fixed 18-pixel column for the chevron or the reveal button keeps the right-hand parts
    // aligned between rows that open and rows that don't.
    trailing->setFixedWidth(18);
    auto* t = panelRow(trailing, 0);
    if (row.enters) {
        auto* chevron = diskSymbolButton("chevron.right", 12, theme.secondary, "");
        chevron->setObjectName("enterFolder");
        QObject::connect(chevron, &QToolButton::clicked, owner, enter);
        t->addWidget(chevron);
    } else {
        // Only rows that cannot be entered show reveal, and the screen may disable it.
        auto* reveal = diskSymbolButton("magnifyingglass", 12, theme.secondary, row.revealTooltip);
        reveal->setObjectName("revealFolder");
        reveal->setEnabled(row.revealEnabled);
        QObject::connect(reveal, &QToolButton::clicked, owner,
                         [&model, path = row.path] { model.reveal(path); });
        t->addWidget(reveal);
    }
    r->addWidget(trailing);
    return w;
}

} // namespace

FolderBrowserView::FolderBrowserView(DiskUsageModel& model, const Theme& theme, bool russian, QWidget* parent)
    : QWidget(parent) {
    setObjectName("folderBrowser");
    auto screen = folderBrowserScreen(model, russian);
    auto* column = stack(this, 6);

    auto* header = new QWidget;
    auto* h = panelRow(header, 6);
    if (screen.back) {
        auto* back = diskSymbolButton("chevron.left", 14, theme.primary, "");
        back->setObjectName("folderBack");
        // The back target is worked out from the model when the button is clicked, not when the
        // header was built.
        connect(back, &QToolButton::clicked, this, [this, &model] {
            auto target = backTarget(model);
            later(this, [&model, target] { model.setFolder(target); });
        });
        h->addWidget(back);
    }
    auto* title =
        new ElidedLabel(screen.title, Theme::font(TextStyle::callout, QFont::DemiBold), theme.primary);
    title->setObjectName("browserTitle");
    h->addWidget(title, 1);
    auto* size = styledLabel(screen.size, theme, TextStyle::callout, theme.secondary);
    size->setObjectName("browserSize");
    h->addWidget(size);
    column->addWidget(header);

    auto* scroll = new QScrollArea;
    scroll->setObjectName("browserScroll");
    // The rows follow the viewport's width and never scroll sideways, and the vertical bar stays
    // shown.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* rows = new QWidget;
    auto* list = stack(rows, 2);
    // Leaves 6 pixels between the rows and the always-shown vertical bar.
    list->setContentsMargins(0, 0, 6, 0);
    for (const auto& row : screen.rows) {
        list->addWidget(folderRow(model, row, theme, this));
    }
    if (screen.emptyNote) {
        auto* note = styledLabel(*screen.emptyNote, theme, TextStyle::caption, theme.secondary);
        note->setObjectName("browserEmpty");
        list->addWidget(note);
    }
    // Keeps the rows at the top of a taller scroll view.
    list->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
}

} // namespace welmo
