/*
 * Builds the My Macs window: a sidebar list with an "all" entry, a caption header and one row per
 * Mac, beside a detail column showing the page the selected row picks, plus the add-Mac dialog.
 * MyMacsView rebuilds the sidebar and the page from MyMacs' peers and the local status; peer
 * changes, monitor changes, palette changes and the ignored-quit buttons all go through
 * refreshSoon, which merges them into one rebuild on the next event-loop turn. The selection is a
 * string kept in each item's UserRole data. MyMacsWindow builds a Frame holding the view on show;
 * the frame's close saves its geometry, queues its deletion and tells MyMacs, so the next show
 * builds a fresh one.
 */
#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/macs/model/MacDetailTexts.hpp"
#include "Tovik_Welmo/macs/model/MyMacsWindowModel.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

namespace {

namespace Model = MyMacsWindowModel;

// Draws the symbol into a 32x32 transparent pixmap, inset 2 pixels on each side (a 28x28 box); the
// painter is ended before the pixmap is wrapped, so the icon gets the finished drawing.
QIcon symbolIcon(const std::string& name, const QColor& color) {
    QPixmap pixmap(QSize(32, 32));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    DeviceSymbol::paint(p, name, QRectF(2, 2, 28, 28), color);
    p.end();
    return QIcon(pixmap);
}

// One sidebar row: a 9-pixel dot in the level's tint, then the elided name over a caption
// subtitle; the names column takes stretch 1 so the name is the part that shrinks. The object name
// carries the row's selection string.
QWidget* macRowWidget(const Model::MacRow& row, const Theme& theme) {
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromStdString("macRow:" + row.selection));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(6, 3, 6, 3);
    line->addWidget(new LevelDot(macTintColor(theme, levelColor(row.level)), 9), 0, Qt::AlignVCenter);
    auto* names = new QWidget;
    auto* column = stack(names, 0);
    auto* name = elidedLabel(row.name, TextStyle::body, theme.primary);
    name->setObjectName("rowName");
    auto* subtitle = styledLabel(row.subtitle, theme, TextStyle::caption, theme.secondary);
    subtitle->setObjectName("rowSubtitle");
    column->addWidget(name);
    column->addWidget(subtitle);
    line->addWidget(names, 1);
    return widget;
}

// Settings key under which keepFrame stores the frame's geometry on close and restoreFrame reads
// it back on show.
constexpr const char* kFrameKey = "NSWindow Frame TovikWelmoMyMacs";

} // namespace

// The instructions are fixed at 480 - 36 = 444 pixels, the dialog's width less its 18-pixel
// margins, so they wrap to the column; the fixed-size constraint makes the dialog's height follow
// its contents, so it grows when the error label appears. The Add button is enabled only while the
// sheet's canAdd holds, and every edit of the field is copied into sheet_.link before that check.
AddMacSheetView::AddMacSheetView(MyMacs& macs, std::function<void(const std::string&)> added,
                                 const std::optional<std::string>& link, QWidget* parent)
    : QDialog(parent), macs_(macs), added_(std::move(added)) {
    setObjectName("addMacSheet");
    setWindowTitle(QString::fromStdString(AddMacSheet::title()));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    roomyButtons(this);
    Theme theme = Theme::of(palette());
    auto* column = stack(this, 12);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = styledLabel(AddMacSheet::title(), theme, TextStyle::headline, theme.primary);
    column->addWidget(title);
    auto* instructions =
        styledLabel(AddMacSheet::instructions(), theme, TextStyle::callout, theme.primary, QFont::Normal, 0);
    instructions->setFixedWidth(480 - 36);
    column->addWidget(instructions);
    field_ = new QLineEdit;
    field_->setObjectName("linkField");
    field_->setPlaceholderText(QString::fromStdString(AddMacSheet::placeholder()));
    column->addWidget(field_);
    // Hidden until a submit fails; submit fills and shows it.
    error_ = styledLabel("", theme, TextStyle::caption, theme.color(Tint::red), QFont::Normal, 0);
    error_->setObjectName("error");
    error_->hide();
    column->addWidget(error_);
    auto* buttons = new QWidget;
    auto* line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    auto* cancel = new QPushButton(QString::fromStdString(AddMacSheet::cancel()));
    cancel->setObjectName("cancel");
    // Without this, Cancel could take Return from the Add button, which is the default.
    cancel->setAutoDefault(false);
    add_ = new QPushButton(QString::fromStdString(AddMacSheet::add()));
    add_->setObjectName("add");
    add_->setDefault(true);
    line->addWidget(cancel);
    line->addWidget(add_);
    column->addWidget(buttons);

    // A given link is used verbatim; otherwise the clipboard text goes through pasteLink, with a
    // null QString passed as no text and an empty one as an empty string.
    if (link) {
        sheet_.link = *link;
    } else {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        QString text = clipboard ? clipboard->text() : QString();
        sheet_.pasteLink(text.isNull() ? std::nullopt : std::optional<std::string>(text.toStdString()));
    }
    field_->setText(QString::fromStdString(sheet_.link));
    add_->setEnabled(sheet_.canAdd());
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        sheet_.link = text.toStdString();
        add_->setEnabled(sheet_.canAdd());
    });
    // Escape rejects the dialog; Return presses the default button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, [this] { submit(); });
}

std::optional<std::string> AddMacSheetView::errorText() const {
    return sheet_.error;
}

// Checked again even though the button is disabled without it. On success addLink returns the new
// Mac's id; the callback gets it before the dialog is accepted. On failure the sheet's error is
// shown and the dialog stays open for another try.
void AddMacSheetView::submit() {
    if (!sheet_.canAdd()) {
        return;
    }
    if (auto id = sheet_.addLink(macs_)) {
        if (added_) {
            added_(*id);
        }
        accept();
        return;
    }
    error_->setText(QString::fromStdString(sheet_.error.value_or("")));
    error_->show();
}

// Example: with 700x900 of room, 760x480 is bounded to 700x480, then grown to whatever the layout
// itself needs.
QSize MyMacsView::minimumSizeHint() const {
    // The window's least size gives way to a screen that has less room; the lists scroll.
    return QWidget::minimumSizeHint().expandedTo(QSize(760, 480).boundedTo(roomFor(*this)));
}

// The splitter cannot collapse either side. The detail side has stretch 1 and the sidebar 0, so
// extra width goes to the detail; the sidebar starts at 220 or at its least width if that is
// larger.
MyMacsView::MyMacsView(Monitor* monitor, MyMacs& macs, LocalMacActions actions, QWidget* parent)
    : QWidget(parent), monitor_(monitor), macs_(macs), actions_(std::move(actions)) {
    setObjectName("myMacs");
    roomyButtons(this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    auto* side = new QWidget;
    side->setObjectName("sidebarColumn");
    auto* sideColumn = stack(side, 4);
    sideColumn->setContentsMargins(8, 8, 8, 8);
    auto* add = new QToolButton;
    add->setObjectName("toolbarAdd");
    add->setText(QString::fromStdString(Model::addMac()));
    add->setToolTip(QString::fromStdString(Model::addMac()));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setIcon(symbolIcon("plus", Theme::of(palette()).primary));
    connect(add, &QToolButton::clicked, this, [this] { openAddSheet(); });
    sideColumn->addWidget(add, 0, Qt::AlignRight);
    sidebar_ = new QListWidget;
    sidebar_->setObjectName("sidebar");
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setContextMenuPolicy(Qt::CustomContextMenu);
    sideColumn->addWidget(sidebar_, 1);
    split->addWidget(side);
    // At least 190 wide, and as wide as its button's text under a larger desktop font.
    const int narrowest = std::max(190, side->minimumSizeHint().width());
    side->setMinimumWidth(narrowest);

    auto* detailHolder = new QWidget;
    detailHolder->setObjectName("detailColumn");
    detailColumn_ = stack(detailHolder, 0);
    split->addWidget(detailHolder);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({std::max(220, narrowest), 680});

    // Ignored while rebuildSidebar runs, since clearing and re-selecting items emits this signal;
    // the header item has no UserRole value and is skipped.
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (building_ || !item) {
            return;
        }
        auto value = item->data(Qt::UserRole).toString();
        if (!value.isEmpty()) {
            selection_ = value.toStdString();
            rebuildDetail();
        }
    });
    // The forget menu is offered only for rows whose id matches a paired peer; the "all" row, the
    // header and this Mac's row find none and get no menu.
    connect(sidebar_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto* item = sidebar_->itemAt(at);
        if (!item) {
            return;
        }
        std::string id = item->data(Qt::UserRole).toString().toStdString();
        std::shared_ptr<MacPeer> peer;
        for (const auto& p : macs_.peers()) {
            if (p->id() == id) {
                peer = p;
                break;
            }
        }
        if (!peer) {
            return;
        }
        auto* menu = new QMenu(this);
        menu->setObjectName("forgetMenu");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto* forget = menu->addAction(QString::fromStdString(Model::forgetMac()));
        // Held weakly: if the peer is removed before the action fires, the action does nothing.
        std::weak_ptr<MacPeer> weak = peer;
        connect(forget, &QAction::triggered, this, [this, weak] {
            if (auto p = weak.lock()) {
                macs_.remove(p);
            }
        });
        menu->popup(sidebar_->viewport()->mapToGlobal(at));
    });

    // Replaces MyMacs' callback; the destructor puts back a no-op so MyMacs never calls into a
    // destroyed view.
    macs_.changed = [this] { refreshSoon(); };
    if (monitor_) {
        connect(monitor_, &Monitor::changed, this, [this] { refreshSoon(); });
    }
    // Builds the first sidebar and page; later rebuilds arrive through refreshSoon.
    refresh();
}

// Drops every peer subscription whose peer is still alive, so no peer keeps a callback into this
// view.
MyMacsView::~MyMacsView() {
    macs_.changed = [] {};
    for (auto& [weak, token] : observed_) {
        if (auto peer = weak.lock()) {
            peer->unobserve(token);
        }
    }
}

// Called on every refresh: old tokens are released first so subscriptions do not pile up, then
// each current peer is observed. The callback holds a QPointer and does nothing once the view is
// gone.
void MyMacsView::observePeers() {
    for (auto& [weak, token] : observed_) {
        if (auto peer = weak.lock()) {
            peer->unobserve(token);
        }
    }
    observed_.clear();
    QPointer<MyMacsView> self(this);
    for (const auto& peer : macs_.peers()) {
        observed_.emplace_back(peer, peer->observe([self] {
            if (self) {
                self->refreshSoon();
            }
        }));
    }
}

// The injected status wins; without it the monitor's latest snapshot is used, and with no monitor
// the model gets no snapshot at all.
std::optional<RemoteStatus> MyMacsView::localStatus() const {
    if (actions_.status) {
        return actions_.status();
    }
    std::optional<WelmoSnapshot> snapshot;
    if (monitor_) {
        snapshot = monitor_->core().snapshot();
    }
    return Model::localStatus(snapshot, RemoteIdentity::macName());
}

// A full refresh, so the sidebar highlight and the page both follow the new selection.
void MyMacsView::select(const std::optional<std::string>& selection) {
    selection_ = selection;
    refresh();
}

// The flag lets many changes in one turn cause a single refresh; the view as timer context drops
// the call if the view is deleted first.
void MyMacsView::refreshSoon() {
    if (refreshPending_) {
        return;
    }
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

// Peers are re-observed first, so the subscriptions match the peer list that the sidebar and page
// are built from.
void MyMacsView::refresh() {
    observePeers();
    rebuildSidebar();
    rebuildDetail();
}

// Theme colours are copied into the widgets when they are built, so a palette change needs a
// rebuild to take effect.
void MyMacsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refreshSoon();
    }
}

// building_ stops clear and setCurrentRow from rewriting selection_ or rebuilding the page through
// the currentItemChanged handler. The header has no item flags, so it can be neither selected nor
// current.
void MyMacsView::rebuildSidebar() {
    building_ = true;
    Theme theme = Theme::of(palette());
    sidebar_->clear();
    auto* all = new QListWidgetItem(symbolIcon("square.grid.2x2", theme.primary),
                                    QString::fromStdString(Model::allMacs()));
    all->setData(Qt::UserRole, QString(Model::allSelection));
    sidebar_->addItem(all);
    auto* header = new QListWidgetItem(QString::fromStdString(Model::macSection()));
    header->setFlags(Qt::NoItemFlags);
    header->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    header->setForeground(theme.secondary);
    sidebar_->addItem(header);
    for (const auto& row : Model::macRows(RemoteIdentity::macName(), localStatus(), macs_.peers())) {
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, QString::fromStdString(row.selection));
        auto* widget = macRowWidget(row, theme);
        item->setSizeHint(widget->sizeHint());
        sidebar_->addItem(item);
        sidebar_->setItemWidget(item, widget);
    }
    // With no selection, the "all" row is chosen; if no row matches, none is current after the
    // clear.
    QString wanted = QString::fromStdString(selection_.value_or(Model::allSelection));
    for (int i = 0; i < sidebar_->count(); ++i) {
        if (sidebar_->item(i)->data(Qt::UserRole).toString() == wanted) {
            sidebar_->setCurrentRow(i);
        }
    }
    building_ = false;
}

// The old page is taken out, hidden and deleted later, since this can run from a signal of a
// widget inside it. Model::detailFor picks one of four pages from the selection and the peers.
void MyMacsView::rebuildDetail() {
    Theme theme = Theme::of(palette());
    if (detail_) {
        detailColumn_->removeWidget(detail_);
        detail_->hide();
        detail_->deleteLater();
    }
    auto detail = Model::detailFor(selection_, macs_.peers());
    QWidget* page = nullptr;
    switch (detail.page) {
    case Model::Page::allMacs: {
        // Cards and ids are filled in the same order, so the card at each index belongs to the id
        // at that index.
        std::vector<MacCard> cards;
        std::vector<std::string> ids;
        for (const auto& peer : macs_.peers()) {
            cards.push_back(peerCard(*peer));
            ids.push_back(peer->id());
        }
        QPointer<MyMacsView> self(this);
        page = new AllMacsView(
            localCard(RemoteIdentity::macName(), localStatus()), cards, ids,
            [self](const std::string& id) {
                // The click comes from inside the page that this rebuilds.
                QTimer::singleShot(0, self, [self, id] {
                    if (self) {
                        self->select(id);
                    }
                });
            },
            [self] {
                // The page can outlive the view until its deferred deletion, so the view is
                // checked before use.
                if (self) {
                    self->openAddSheet();
                }
            });
        break;
    }
    case Model::Page::thisMac: {
        page = new QWidget;
        auto* column = stack(page, 0);
        // The banner appears only when the ignored-quit query returns a quit; each of its buttons
        // runs its action and then schedules a refresh, which rebuilds this page and so drops or
        // updates the banner.
        std::optional<MonitorCore::IgnoredQuit> ignored;
        if (actions_.ignoredQuit) {
            ignored = actions_.ignoredQuit();
        }
        if (ignored) {
            auto* banner = ignoredQuitBannerView(
                *ignored, theme,
                [this] {
                    if (actions_.forceQuitIgnored) {
                        actions_.forceQuitIgnored();
                    }
                    refreshSoon();
                },
                [this] {
                    if (actions_.keepIgnored) {
                        actions_.keepIgnored();
                    }
                    refreshSoon();
                });
            auto* padded = new QWidget;
            auto* pad = stack(padded, 0);
            pad->setContentsMargins(16, 16, 16, 0);
            pad->addWidget(banner);
            column->addWidget(padded);
        }
        // This Mac's page gets quit and stop but no retry and no notice; the detail takes stretch
        // 1 below any banner.
        column->addWidget(macDetailView(localStatus(), localized("этот компьютер"),
                                        {actions_.quit, actions_.stop}, std::nullopt, theme),
                          1);
        break;
    }
    case Model::Page::peer: {
        auto peer = detail.peer;
        std::optional<std::string> notice;
        if (peer->notice()) {
            notice = noticeText(*peer->notice());
        }
        // The buttons hold the peer weakly, so a forgotten peer's page does nothing when pressed.
        std::weak_ptr<MacPeer> weak = peer;
        MacDetailActions actions{[weak](const RemoteApp& app, bool force) {
                                     if (auto p = weak.lock()) {
                                         p->quit(app, force);
                                     }
                                 },
                                 [weak](const RemoteTask& task) {
                                     if (auto p = weak.lock()) {
                                         p->stop(task);
                                     }
                                 }};
        using Kind = MacPeer::State::Kind;
        // Retry is offered only for the failed and rejected states, where the page would otherwise
        // just wait.
        if (peer->state().kind == Kind::failed || peer->state().kind == Kind::rejected) {
            // A fresh attempt at once, not at the peer's own next retry.
            actions.retry = [weak] {
                if (auto p = weak.lock()) {
                    p->disconnect();
                    p->connect();
                }
            };
        }
        page = macDetailView(shownStatus(*peer), linkText(*peer), actions, notice, theme);
        break;
    }
    case Model::Page::chooseMac: {
        auto* label = styledLabel(MacDetailTexts::chooseMac(), theme, TextStyle::body, theme.secondary);
        label->setObjectName("chooseMac");
        label->setAlignment(Qt::AlignCenter);
        page = label;
        break;
    }
    }
    detail_ = page;
    detailColumn_->addWidget(detail_, 1);
}

// Only one sheet at a time: a second request raises the open one. WA_DeleteOnClose clears the
// QPointer once the sheet closes, so a later call builds a new one. Parented to the top-level
// window so the window-modal sheet covers the whole window; open() returns at once.
void MyMacsView::openAddSheet(const std::optional<std::string>& link) {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    QPointer<MyMacsView> self(this);
    sheet_ = new AddMacSheetView(
        macs_,
        [self](const std::string& id) {
            if (self) {
                self->select(id);
            }
        },
        link, window());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->open();
}

// The window itself: it tells its controller when it closes.
class MyMacsWindow::Frame final : public QWidget {
  public:
    explicit Frame(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

  protected:
    // The callback is moved out and cleared before it runs, so a second close event calls nothing.
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (onClose_) {
            auto call = std::move(onClose_);
            onClose_ = nullptr;
            call();
        }
    }

  private:
    std::function<void()> onClose_;
};

// Stores its dependencies only; no widget exists until show.
MyMacsWindow::MyMacsWindow(MyMacs& macs, Settings& settings, LocalMacActions actions)
    : macs_(macs), settings_(settings), actions_(std::move(actions)) {}

// Deletes the open frame and any closed one still waiting; the QPointers are null for frames
// already deleted, so none is deleted twice.
MyMacsWindow::~MyMacsWindow() {
    if (window_) {
        delete window_.data();
    }
    if (closing_) {
        delete closing_.data();
    }
}

void MyMacsWindow::show(Monitor* monitor) {
    if (!window_) {
        auto* frame = new Frame([this] { closed(); });
        frame->setObjectName("myMacsWindow");
        frame->setWindowTitle(QString::fromStdString(MyMacsWindowModel::windowTitle()));
        // Deletion is left to closed(), which saves the frame's geometry first and queues the
        // frame's deletion itself.
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new MyMacsView(monitor, macs_, actions_);
        layout->addWidget(view_);
        // The default size, used when no kept frame is restored; an unrestored frame is then
        // centred within the screen.
        frame->resize(900, 600);
        // A place kept from a larger screen, or a larger scale, is brought within this one.
        if (!restoreFrame(*frame, settings_, kFrameKey)) {
            openWithin(*frame, Opening::centred);
        }
        window_ = frame;
        // Called once per built frame; closed() makes the matching windowClosed call.
        macs_.windowOpened();
    }
    bringForward(*window_, view_ ? view_->sidebar() : nullptr);
}

// show comes first so a view exists to open the sheet on; the given link takes the clipboard's
// place.
void MyMacsWindow::showAddSheet(Monitor* monitor, const std::string& link) {
    show(monitor);
    if (view_) {
        view_->openAddSheet(link);
    }
}

// Only one closed frame can wait: an earlier one still pending is deleted now. Clearing window_
// and view_ makes the next show build a new frame and view.
void MyMacsWindow::closed() {
    if (window_) {
        keepFrame(*window_, settings_, kFrameKey);
        // Deleted later, as its close event is still running.
        if (closing_) {
            delete closing_.data();
        }
        closing_ = window_;
        window_->deleteLater();
    }
    window_ = nullptr;
    view_ = nullptr;
    macs_.windowClosed();
}

} // namespace welmo
