/*
 * Builds the disk-usage window's content from a DiskUsageModel as five swappable parts stacked in
 * one column: the volume picker and bar, the scan status, the tab picker, the chosen tab's content
 * and the access banner, with a divider and a footer below them. refresh takes a mask of model
 * changes and rebuilds only the parts whose masks it hits. Each part is rebuilt into its own
 * holder through fill, and keyboard focus is kept across the rebuild. Buttons that change the
 * model queue their call, so the rebuild it causes runs after the click has finished.
 * SegmentedPicker is a row of checkable buttons that leaves exactly the clicked one checked, and
 * it serves both the volume choice and the tab choice.
 */
#include "Tovik_Welmo/maintenance/ui/DiskUsageView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/Keyboard.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/ui/AdviceList.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"
#include "Tovik_Welmo/maintenance/ui/FolderBrowser.hpp"
#include "Tovik_Welmo/maintenance/ui/VolumeBar.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace welmo {

namespace {

// The top part shows the volumes and the chosen path, and its bar draws the report, so any of
// these three changes rebuilds it.
constexpr unsigned kTopChanges =
    DiskUsageModel::volumesChanged | DiskUsageModel::volumePathChanged | DiskUsageModel::reportChanged;
// The status line follows the scan, its progress text, the finished report and a failed reveal.
constexpr unsigned kStatusChanges = DiskUsageModel::scanningChanged | DiskUsageModel::progressTextChanged |
                                    DiskUsageModel::reportChanged | DiskUsageModel::revealFailedChanged;
// This is the content's base mask. refresh adds folder and counting changes on the folders tab and
// trashed changes on the files tab, so those changes leave the other tabs alone.
constexpr unsigned kContentChanges = DiskUsageModel::reportChanged | DiskUsageModel::tabChanged;

// An empty holder in the column whose one child is swapped on each rebuild.
QWidget* slot(QVBoxLayout* column) {
    // fill adds each fresh part to this holder's zero-spacing layout. The holder itself stays put
    // in the column, so the order of the parts never changes.
    auto* holder = new QWidget;
    stack(holder, 0);
    column->addWidget(holder);
    return holder;
}

// The tab's place: it asks for its full height and takes what a short screen leaves.
class TabSlot final : public QWidget {
  public:
    explicit TabSlot(int wanted) : wanted_(wanted) {}
    // The height hint is never less than wanted_, whatever the tab's own hint is; the width hint
    // stays the layout's. Example: a wanted height of 400 with a child hint of 250 gives 400.
    QSize sizeHint() const override { return QWidget::sizeHint().expandedTo(QSize(0, wanted_)); }

  private:
    int wanted_;
};

// Swaps in a fresh part. replaceContent gets the slot's current widget by reference, and the
// widget it returns goes into the holder's layout and is handed back to be built.
QWidget* fill(QWidget* holder, QWidget*& current) {
    QWidget* fresh = replaceContent(current);
    holder->layout()->addWidget(fresh);
    return fresh;
}

// Wraps a tab's list. The inner widget is resized to the viewport's width, so rows elide instead
// of scrolling sideways. The vertical bar is always shown, so the width does not jump when a list
// grows past the view.
QScrollArea* scroller(QWidget* inner) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(inner);
    return scroll;
}

// Builds one row per entry of bigFilesScreen. Each row has a tint dot, the file icon, the name
// over its folder (both elided), the modified text when there is one, the size, and reveal and
// trash buttons. The buttons are connected with owner as context, so their lambdas go when owner
// does. Each lambda captures the model by reference and its own path or file by value.
QWidget* bigFilesList(DiskUsageModel& model, const Theme& theme, bool russian, QWidget* owner) {
    auto screen = bigFilesScreen(model, russian);
    auto* list = new QWidget;
    list->setObjectName("bigFiles");
    auto* column = stack(list, 4);
    // Keeps the rows 6 pixels clear of the always-shown vertical scroll bar on the right.
    column->setContentsMargins(0, 0, 6, 0);
    for (const auto& row : screen.rows) {
        auto* w = new QWidget;
        w->setObjectName("bigFileRow");
        w->setProperty("path", qtext(row.file.path));
        auto* r = panelRow(w, 8);
        auto* dot = new DotView(diskColor(row.tint, theme), 7);
        dot->setToolTip(plainTip(row.dotTooltip));
        r->addWidget(dot);
        r->addWidget(iconLabel(row.file.path, 18));
        auto* names = new QWidget;
        auto* n = stack(names, 0);
        auto* name = new ElidedLabel(row.name, Theme::font(TextStyle::body), theme.primary);
        name->setObjectName("bigFileName");
        n->addWidget(name);
        n->addWidget(new ElidedLabel(row.folder, Theme::font(TextStyle::caption2), theme.secondary));
        r->addWidget(names, 1);
        if (row.modified) {
            r->addWidget(styledLabel(*row.modified, theme, TextStyle::caption2, theme.secondary));
        }
        auto* size = styledLabel(row.size, theme, TextStyle::callout, theme.primary);
        // A fixed, font-scaled width lines the sizes up in one right-aligned column, whatever the
        // length of each row's name.
        size->setFixedWidth(fontScaled(70));
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r->addWidget(size);
        auto* reveal = diskSymbolButton("magnifyingglass", 13, theme.secondary, row.revealTooltip);
        reveal->setObjectName("revealFile");
        QObject::connect(reveal, &QToolButton::clicked, owner,
                         [&model, path = row.file.path] { model.reveal(path); });
        r->addWidget(reveal);
        auto* trash = diskSymbolButton("trash", 13, theme.secondary, row.trashTooltip);
        trash->setObjectName("trashFile");
        // A row the screen marks as not trashable still shows the button, but greyed out.
        trash->setEnabled(row.trashEnabled);
        QObject::connect(trash, &QToolButton::clicked, owner,
                         [&model, file = row.file] { model.trash(file); });
        r->addWidget(trash);
        column->addWidget(w);
    }
    // The note appears under the rows only when the screen gives one; an empty list with no note
    // shows only the stretch.
    if (screen.emptyNote) {
        auto* note = styledLabel(*screen.emptyNote, theme, TextStyle::caption, theme.secondary);
        note->setObjectName("bigFilesEmpty");
        column->addWidget(note);
    }
    // The stretch keeps the rows at the top when they take less than the scroll view's height.
    column->addStretch(1);
    return list;
}

} // namespace

// Each title gets a checkable button with an equal share of the row. Only the button at chosen
// starts checked, so an out-of-range chosen such as -1 starts with none checked.
SegmentedPicker::SegmentedPicker(const std::vector<std::string>& titles, int chosen,
                                 std::function<void(int)> choose, QWidget* parent)
    : QWidget(parent) {
    auto* row = panelRow(this, 0);
    // All the buttons share one callback: each click lambda holds the shared pointer rather than
    // its own copy of choose.
    auto pick = std::make_shared<std::function<void(int)>>(std::move(choose));
    for (size_t i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(qtext(titles[i]));
        button->setCheckable(true);
        button->setChecked(int(i) == chosen);
        reachableByKeyboard(button);
        button->setFont(Theme::font(TextStyle::callout));
        // The chosen segment on the selection's colour: a merely darker ground cannot be told
        // apart in a dark appearance.
        auto mark = [button](bool checked) {
            // Starts from the parent's palette each time, so unchecking a button puts back the
            // ordinary look instead of keeping the highlight.
            QPalette look =
                button->parentWidget() ? button->parentWidget()->palette() : QApplication::palette();
            if (checked) {
                look.setColor(QPalette::Button, look.color(QPalette::Highlight));
                look.setColor(QPalette::ButtonText, look.color(QPalette::HighlightedText));
            }
            button->setPalette(look);
        };
        connect(button, &QPushButton::toggled, button, mark);
        // Applies the look for the starting state by hand, since setChecked ran before toggled was
        // connected.
        mark(button->isChecked());
        // One chosen at a time: a click on the chosen one keeps it chosen.
        connect(button, &QPushButton::clicked, this, [this, pick, index = int(i)] {
            // A click on a checked checkable button unchecks it first. Setting every button here
            // checks it again and clears the rest, and then the callback runs with the index, even
            // when that index was already chosen.
            for (size_t k = 0; k < buttons_.size(); ++k) {
                buttons_[k]->setChecked(int(k) == index);
            }
            if (*pick) {
                (*pick)(index);
            }
        });
        buttons_.push_back(button);
        row->addWidget(button, 1);
    }
}

int SegmentedPicker::chosen() const {
    // Returns the index of the first checked button, or -1 when none is checked, as after a
    // construction with chosen out of range.
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->isChecked()) {
            return int(i);
        }
    }
    return -1;
}

void SegmentedPicker::click(int index) {
    // An out-of-range index does nothing. Otherwise QAbstractButton::click emits clicked, so the
    // same exclusive checking and callback run as for a real click.
    if (index >= 0 && size_t(index) < buttons_.size()) {
        buttons_[size_t(index)]->click();
    }
}

DiskUsageView::DiskUsageView(DiskUsageModel& model, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)), russian_(uiIsRussian()) {
    setObjectName("diskUsageView");
    roomyButtons(this);
    auto* column = stack(this, 10);
    // The strut below subtracts these two 16-pixel side margins, so the content is at least
    // kDiskUsageWidth wide with the margins included.
    column->setContentsMargins(16, 16, 16, 16);
    // At least this wide; wider where a larger desktop font needs it.
    column->addStrut(kDiskUsageWidth - 32);
    topSlot_ = slot(column);
    statusSlot_ = slot(column);
    tabsSlot_ = slot(column);
    // Unlike the other holders, the tab's place is a TabSlot, so its size hint asks for the
    // font-scaled tab height.
    contentSlot_ = new TabSlot(fontScaled(kDiskTabHeight));
    stack(contentSlot_, 0);
    column->addWidget(contentSlot_);
    // It asks for this height (more under a larger font) and makes do with half on a short screen,
    // where its lists scroll; the rest of a taller window goes to the tab.
    contentSlot_->setMinimumHeight(fontScaled(kDiskTabHeight / 2));
    column->setStretchFactor(contentSlot_, 1);
    bannerSlot_ = slot(column);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setObjectName("divider");
    column->addWidget(divider);
    footer_ = new QWidget;
    column->addWidget(footer_);
    // Builds every part and the footer, which only a full rebuild builds.
    rebuildAll();
}

void DiskUsageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Rebuilds so the colours follow a change of appearance. A palette change that arrives while
    // refresh is running is ignored, so a rebuild never starts another one inside itself.
    if (event->type() == QEvent::PaletteChange && !rebuilding_) {
        rebuildAll();
    }
}

void DiskUsageView::rebuildAll() {
    // With every bit set, each part's mask is hit, and so is the footer, which needs exactly ~0u.
    refresh(~0u);
}

// Parts are rebuilt in column order. Each build step replaces only its own holder's content, so
// the other parts and their scroll positions stay as they were.
void DiskUsageView::refresh(unsigned changes) {
    rebuilding_ = true;
    // The focus is taken before any part is replaced, so it can be put back once all the parts are
    // built.
    const KeptFocus focus = keptFocus(this);
    // One theme from the current palette serves every part in this pass.
    Theme theme = Theme::of(palette());
    if (changes & kTopChanges) {
        buildTop(theme);
    }
    if (changes & kStatusChanges) {
        buildStatus(theme);
    }
    if (changes & DiskUsageModel::tabChanged) {
        buildTabs(theme);
    }
    // Example: with the files tab shown, a mask of only trashedChanged rebuilds the content and
    // nothing else; on the advice tab the same mask rebuilds nothing.
    unsigned contentChanges = kContentChanges;
    if (model_.tab() == DiskUsageModel::Tab::folders) {
        contentChanges |= DiskUsageModel::folderChanged | DiskUsageModel::countingChanged;
    }
    if (model_.tab() == DiskUsageModel::Tab::files) {
        contentChanges |= DiskUsageModel::trashedChanged;
    }
    if (changes & contentChanges) {
        buildContent(theme);
    }
    if (changes & DiskUsageModel::reportChanged) {
        buildBanner(theme);
    }
    // Only a full rebuild builds the footer. The old layout and the direct child widgets are
    // deleted first, so panelRow starts from a bare widget.
    if (changes == ~0u) {
        delete footer_->layout();
        qDeleteAll(footer_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        auto frame = diskFrameScreen(model_);
        auto* f = panelRow(footer_, 8);
        auto* note = styledLabel(frame.footer, theme, TextStyle::caption, theme.secondary);
        note->setObjectName("diskFooter");
        f->addWidget(note);
        f->addStretch(1);
        auto* done = plainButton(frame.doneButton);
        done->setObjectName("diskDone");
        connect(done, &QPushButton::clicked, this, [this] {
            // close_ may be empty, and then Done does nothing.
            if (close_) {
                close_();
            }
        });
        f->addWidget(done);
    }
    restoreFocus(this, focus);
    rebuilding_ = false;
}

void DiskUsageView::buildTop(const Theme& theme) {
    // Holds the volume picker when the frame asks for one, and the bar of the shown volume when
    // there is one.
    QWidget* top = fill(topSlot_, top_);
    auto* column = stack(top, 10);
    auto frame = diskFrameScreen(model_);
    if (frame.volumePicker) {
        std::vector<std::string> names;
        int chosen = -1;
        // chosen stays -1 when no segment's path matches the model's volume path, and then no
        // segment starts checked.
        for (size_t i = 0; i < frame.volumeSegments.size(); ++i) {
            names.push_back(frame.volumeSegments[i].second);
            if (frame.volumeSegments[i].first == model_.volumePath()) {
                chosen = int(i);
            }
        }
        // The callback copies the segments, so it has its own paths to choose from. select is
        // queued so it runs after the click is over, since the change it reports can rebuild this
        // part and the picker with it.
        auto* picker = new SegmentedPicker(names, chosen, [this, paths = frame.volumeSegments](int i) {
            std::string path = paths[size_t(i)].first;
            QMetaObject::invokeMethod(
                this, [this, path] { model_.select(path); }, Qt::QueuedConnection);
        });
        picker->setObjectName("volumePicker");
        picker->setAccessibleName(qtext(frame.volumePickerLabel));
        column->addWidget(picker);
    }
    if (frame.shownVolume) {
        column->addWidget(new VolumeBarView(*frame.shownVolume, model_.report(), model_.home(), theme));
    }
    // With neither a picker nor a bar the holder is hidden, and a hidden widget takes no space or
    // spacing in the column.
    topSlot_->setVisible(column->count() > 0);
}

void DiskUsageView::buildStatus(const Theme& theme) {
    QWidget* status = fill(statusSlot_, status_);
    status->setObjectName("diskStatus");
    // diskStatusScreen gives one of three shapes: nothing, a scan in progress with a spinner and a
    // Stop button, or the finished report's line with its warnings and a rescan button.
    auto screen = diskStatusScreen(model_);
    auto* row = panelRow(status, 8);
    switch (screen.kind) {
    case DiskStatusScreen::Kind::empty:
        break;
    case DiskStatusScreen::Kind::scanning: {
        row->addWidget(new Spinner(theme.secondary));
        auto* text = styledLabel(screen.text, theme, TextStyle::caption, theme.secondary);
        text->setObjectName("progressText");
        row->addWidget(text);
        row->addStretch(1);
        auto* stop = plainButton(screen.button);
        stop->setObjectName("stopScan");
        stop->setFont(Theme::font(TextStyle::caption));
        // Stop calls the model at once, unlike the queued rescan below.
        connect(stop, &QPushButton::clicked, this, [this] { model_.stop(); });
        row->addWidget(stop);
        break;
    }
    case DiskStatusScreen::Kind::report: {
        auto* text = styledLabel(screen.text, theme, TextStyle::caption, theme.secondary);
        text->setObjectName("reportLine");
        row->addWidget(text);
        // An orange note marks a report left incomplete.
        if (screen.incomplete) {
            auto* partial =
                styledLabel(*screen.incomplete, theme, TextStyle::caption, theme.color(Tint::orange));
            partial->setObjectName("reportIncomplete");
            row->addWidget(partial);
        }
        if (screen.revealFailed) {
            auto* failed =
                styledLabel(*screen.revealFailed, theme, TextStyle::caption, theme.color(Tint::orange));
            failed->setObjectName("revealFailed");
            // A long path wraps rather than widening the window; the line takes the room between.
            failed->setWordWrap(true);
            row->addWidget(failed, 1);
        } else {
            row->addStretch(1);
        }
        auto* again = plainButton(screen.button);
        again->setObjectName("rescan");
        again->setFont(Theme::font(TextStyle::caption));
        // Queued like the other model calls, so the scan starts after the click handler has
        // returned.
        connect(again, &QPushButton::clicked, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { model_.scan(); }, Qt::QueuedConnection);
        });
        row->addWidget(again);
        break;
    }
    }
    // Here it is the part that is hidden when there is nothing to report, not its holder.
    status->setVisible(screen.kind != DiskStatusScreen::Kind::empty);
}

void DiskUsageView::buildTabs(const Theme&) {
    QWidget* tabs = fill(tabsSlot_, tabs_);
    auto* row = stack(tabs, 0);
    auto frame = diskFrameScreen(model_);
    std::vector<std::string> titles;
    // Falls back to the first tab when no entry matches the model's tab, so some tab is shown
    // checked whenever there are tabs.
    int chosen = 0;
    for (size_t i = 0; i < frame.tabs.size(); ++i) {
        titles.push_back(frame.tabs[i].second);
        if (frame.tabs[i].first == model_.tab()) {
            chosen = int(i);
        }
    }
    // Copies the tab list. setTab is queued so that the picker is not rebuilt inside its own
    // click.
    auto* picker = new SegmentedPicker(titles, chosen, [this, tabs = frame.tabs](int i) {
        auto tab = tabs[size_t(i)].first;
        QMetaObject::invokeMethod(
            this, [this, tab] { model_.setTab(tab); }, Qt::QueuedConnection);
    });
    picker->setObjectName("tabPicker");
    row->addWidget(picker);
}

void DiskUsageView::buildContent(const Theme& theme) {
    QWidget* content = fill(contentSlot_, content_);
    content->setObjectName("tabContent");
    auto* column = stack(content, 0);
    // The content stays empty until the model has a report; after that the tab's view is built
    // fresh from the model each time.
    if (!model_.report()) {
        return;
    }
    switch (model_.tab()) {
    case DiskUsageModel::Tab::advice: {
        auto* scroll = scroller(new AdviceListView(model_, theme, russian_));
        scroll->setObjectName("adviceScroll");
        column->addWidget(scroll);
        break;
    }
    case DiskUsageModel::Tab::folders:
        // The folder browser has its own header and scroll area, so it goes in without a wrapper.
        column->addWidget(new FolderBrowserView(model_, theme, russian_));
        break;
    case DiskUsageModel::Tab::files: {
        // The view itself is the owner that the row buttons' connections depend on.
        auto* scroll = scroller(bigFilesList(model_, theme, russian_, this));
        scroll->setObjectName("bigFilesScroll");
        column->addWidget(scroll);
        break;
    }
    }
}

void DiskUsageView::buildBanner(const Theme& theme) {
    QWidget* banner = fill(bannerSlot_, banner_);
    banner->setObjectName("accessBanner");
    auto screen = accessBannerScreen(model_);
    // The holder goes too, so that no spacing is left where the banner is absent.
    bannerSlot_->setVisible(screen.has_value());
    if (!screen) {
        return;
    }
    // The lock sits at the top left, with the wrapping text and an optional link beside it.
    auto* row = panelRow(banner, 6);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(diskSymbolLabel("lock", 13, theme.secondary), 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* column = stack(texts, 2);
    auto* text = styledLabel(screen->text, theme, TextStyle::caption, theme.secondary);
    text->setObjectName("accessText");
    text->setWordWrap(true);
    column->addWidget(text);
    if (screen->link) {
        auto* link = linkButton(*screen->link, theme, TextStyle::caption);
        link->setObjectName("accessLink");
        // The banner is read again when the queued call runs, so the action taken is the one shown
        // at that moment; if the banner has gone by then, nothing is done.
        connect(link, &QToolButton::clicked, this, [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (auto shown = accessBannerScreen(model_)) {
                        model_.perform(shown->action);
                    }
                },
                Qt::QueuedConnection);
        });
        column->addWidget(link, 0, Qt::AlignLeft);
    }
    row->addWidget(texts, 1);
}

} // namespace welmo
