/*
 * Builds the uninstall window's page and keeps it in step with UninstallModel. The constructor
 * builds the fixed widgets once, registers refresh as the model's observer and runs it. Each sync
 * step that refresh calls compares a string key of what its part shows with the last key, and
 * rebuilds that part only when they differ; the bottom bar is restyled on every call. A palette
 * change clears the keys so that every part is rebuilt in the new theme. Deleting right away goes
 * through a confirmation box, and the model uninstalls only when its Delete button is pressed.
 */
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"

#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallViewParts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWorkspace.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace welmo {

namespace T = UninstallWindowTexts;
using namespace uninstall_parts;

namespace {

// The parts above the buttons: as large as they ask to be where the screen has room, scrolled
// where a short screen cannot show them whole; never narrower than they are.
class PartsScroll final : public QScrollArea {
  public:
    // The content's own hint plus the scroll bar's width, so that a vertical bar appearing never
    // cuts into the content.
    QSize sizeHint() const override {
        return widget() ? widget()->sizeHint() + QSize(verticalScrollBar()->sizeHint().width(), 0)
                        : QScrollArea::sizeHint();
    }
    // The minimum keeps the content's full width but only a short height, so a small screen
    // scrolls the parts rather than squeezing them.
    QSize minimumSizeHint() const override {
        const int width = widget() ? widget()->minimumSizeHint().width() : 0;
        return QSize(width + verticalScrollBar()->sizeHint().width(), fontScaled(kLeast));
    }

  private:
    // Given in unscaled units; fontScaled converts it at use.
    static constexpr int kLeast = 160;
};

} // namespace

UninstallView::UninstallView(UninstallModel& model, std::function<void()> close, bool confirming,
                             QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)), confirming_(confirming),
      theme_(Theme::of(palette())) {
    setObjectName("uninstallView");
    roomyButtons(this);
    build();
    // build() runs first because refresh reads the widgets it makes; the destructor removes this
    // observer.
    model_.setObserver([this] { refresh(); });
    refresh();
}

QWidget* UninstallView::searchField() const {
    return search_;
}

UninstallView::~UninstallView() {
    // Without this, the model could call refresh on a destroyed view.
    model_.setObserver(nullptr);
    // The question is a child: deleted after this view is no longer one, it must not call back.
    if (confirmation_ != nullptr) {
        // This removes every connection from the box to this view, both buttonClicked and
        // destroyed.
        disconnect(confirmation_, nullptr, this, nullptr);
    }
}

void UninstallView::build() {
    column_ = stack(this, T::kSpacing);
    column_->setContentsMargins(T::kPadding, T::kPadding, T::kPadding, T::kPadding);
    // At least this wide; wider where a larger desktop font needs it.
    column_->addStrut(T::kWidth - 2 * T::kPadding);

    auto* parts = new QWidget;
    parts->setObjectName("uninstallParts");
    auto* partsColumn = stack(parts, T::kSpacing);
    // The scrolled parts take the window's extra height (stretch 1), while the divider, the
    // checkbox and the bottom bar stay outside the scroll area and always visible.
    auto* scroll = new PartsScroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(parts);
    column_->addWidget(scroll, 1);

    // banner_, detail_ and failures_ are empty holders; their sync steps swap their contents in
    // and out.
    banner_ = holder("aiBanner");
    partsColumn->addWidget(banner_);

    note_ = styledLabel("", theme_, TextStyle::caption, theme_.secondary, QFont::Normal, 0);
    note_->setObjectName("removalNote");
    partsColumn->addWidget(note_);

    search_ = new QLineEdit;
    search_->setObjectName("search");
    search_->setPlaceholderText(qtext(T::searchPlaceholder()));
    search_->setClearButtonEnabled(true);
    // textEdited fires only for the user's typing, so the setText in refresh does not feed back
    // into setQuery.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setQuery(text.toStdString()); });
    partsColumn->addWidget(search_);

    listBox_ = new RoundedBox(6, palette().color(QPalette::Base), faded(theme_.secondary, 0.3));
    listBox_->setObjectName("programList");
    list_ = new QScrollArea(listBox_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->viewport()->setAutoFillBackground(false);
    // stack() creates listBox_'s layout, and the list is then added to it.
    stack(listBox_, 0)->setContentsMargins(1, 1, 1, 1);
    listBox_->layout()->addWidget(list_);
    partsColumn->addWidget(listBox_, 1);

    detail_ = holder("detail");
    partsColumn->addWidget(detail_);

    message_ = styledLabel("", theme_, TextStyle::callout, theme_.primary, QFont::DemiBold, 0);
    message_->setObjectName("message");
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();
    partsColumn->addWidget(message_);

    failures_ = holder("failurePanel");
    partsColumn->addWidget(failures_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    ink(divider, theme_.tertiary);
    column_->addWidget(divider);

    deleteNow_ = new QCheckBox(qtext(T::deleteNowCheckbox()));
    deleteNow_->setObjectName("deleteNow");
    deleteNow_->setFont(Theme::font(TextStyle::callout));
    connect(deleteNow_, &QCheckBox::toggled, this, [this](bool on) { model_.setDeleteNow(on); });
    column_->addWidget(deleteNow_);

    auto* bottom = new QWidget;
    bottom->setObjectName("bottomBar");
    auto* bar = line(bottom);
    total_ = styledLabel("", theme_, TextStyle::callout, theme_.primary);
    total_->setObjectName("chosenTotal");
    bar->addWidget(total_);
    bar->addStretch(1);
    progress_ = new SmallSpinner(theme_.secondary);
    bar->addWidget(progress_);
    done_ = new QPushButton(qtext(T::doneTitle()));
    done_->setObjectName("done");
    connect(done_, &QPushButton::clicked, this, [this] {
        if (close_) {
            close_();
        }
    });
    bar->addWidget(done_);
    // The title is a placeholder for the off state; syncBottom sets the real title and enabled
    // state on every refresh.
    main_ = prominentStyleButton(T::mainButtonTitle(false), theme_);
    main_->setObjectName("mainButton");
    main_->setDefault(true);
    connect(main_, &QPushButton::clicked, this, [this] { mainButtonPressed(); });
    bar->addWidget(main_);
    column_->addWidget(bottom);
}

void UninstallView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // building_ keeps a PaletteChange that arrives while this block runs from starting the block
    // again.
    if (event->type() == QEvent::PaletteChange && !building_) {
        building_ = true;
        theme_ = Theme::of(palette());
        // Everything is drawn again in the new appearance: the parts are rebuilt, the rest restyled.
        bannerKey_.clear();
        listKey_.clear();
        detailKey_.clear();
        failuresKey_.clear();
        // The list box and the main button are never rebuilt by the sync steps, so their colours
        // are set here directly.
        listBox_->setColors(palette().color(QPalette::Base), faded(theme_.secondary, 0.3));
        main_->setStyleSheet(prominentStyle(theme_));
        refresh();
        building_ = false;
    }
}

void UninstallView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A one-shot centring, done once the view is on screen.
    if (centreOnShow_) {
        centreOnShow_ = false;
        centreSelected();
    }
    // A view made with confirming set asks as soon as it is shown; an open box prevents a second
    // one.
    if (confirming_ && !confirmation_) {
        askToDelete();
    }
}

void UninstallView::refresh() {
    syncBanner();
    note_->setText(qtext(T::removalNote(model_.deleteNow())));
    ink(note_, theme_.color(T::removalNoteTint(model_.deleteNow())));
    // The text is set only when it differs, so a refresh during typing does not reset the cursor.
    if (search_->text().toStdString() != model_.query()) {
        search_->setText(qtext(model_.query()));
    }
    syncList();
    syncDetail();
    syncMessage();
    syncFailures();
    syncBottom();

    std::string selected = model_.selected() ? model_.selected()->path : "";
    // Centre when the selection moves to a new non-empty path, or when loading has just ended with
    // something selected. For example, loading going from true to false while "X" stays selected
    // still centres.
    bool centre = (!selected.empty() && selected != lastSelected_) ||
                  (wasLoading_ && !model_.loading() && !selected.empty());
    lastSelected_ = selected;
    wasLoading_ = model_.loading();
    if (centre) {
        centreSelected();
    }
}

void UninstallView::syncBanner() {
    const auto& s = model_.suggestion();
    bool shows = T::showsBanner(s);
    // The key is empty while no banner shows, so the holder is cleared only once.
    std::string key = shows ? s->appName + "\n" + s->reason + flag(theme_.dark) : "";
    if (key == bannerKey_) {
        return;
    }
    bannerKey_ = key;
    if (!shows) {
        replaceIn(banner_, nullptr);
        return;
    }
    auto* content = new QWidget;
    auto* column = stack(content, 4);
    auto* title = new QWidget;
    auto* row = line(title);
    row->addWidget(symbolLabel("sparkles", 16, theme_.color(Tint::orange), title));
    auto* text =
        styledLabel(T::bannerTitle(*s), theme_, TextStyle::headline, theme_.primary, QFont::Normal, 0);
    text->setObjectName("bannerTitle");
    row->addWidget(text, 1);
    column->addWidget(title);
    if (!s->reason.empty()) {
        auto* reason = styledLabel(s->reason, theme_, TextStyle::callout, theme_.secondary, QFont::Normal, 0);
        reason->setObjectName("bannerReason");
        column->addWidget(reason);
    }
    replaceIn(banner_, content);
}

void UninstallView::syncList() {
    // filtered() is taken once, and the same list feeds both the key and the rows.
    auto apps = model_.filtered();
    const auto& selected = model_.selected();
    // At least this high; the rest of a taller window goes to the list.
    listBox_->setMinimumHeight(fontScaled(T::programListHeight(selected.has_value())));
    // The quitting set is part of the key because rows swap their quit buttons for a spinner; the
    // selected path is there for the row highlight.
    std::string key = flag(theme_.dark) + flag(model_.running()) + flag(model_.loading()) +
                      (selected ? selected->path : "") + "\n";
    for (const auto& q : model_.quitting()) {
        key += q + "\n";
    }
    for (const auto& a : apps) {
        key += a.path + "\t" + a.name + "\t" + bytesKey(a.bytes) + "\t" + flag(a.running) + "\t" +
               a.version.value_or("") + "\n";
    }
    if (key == listKey_) {
        return;
    }
    listKey_ = key;
    auto* content = new QWidget;
    content->setObjectName("programRows");
    auto* rows = stack(content, 0);
    for (const auto& a : apps) {
        rows->addWidget(programRow(a));
    }
    if (apps.empty() && !model_.loading()) {
        auto* empty =
            styledLabel(T::emptyListNote(), theme_, TextStyle::callout, theme_.secondary, QFont::Normal, 0);
        empty->setObjectName("emptyListNote");
        empty->setContentsMargins(12, 12, 12, 12);
        rows->addWidget(empty);
    }
    rows->addStretch(1);
    // The old rows are deleted later rather than at once. A row's button click calls select, which
    // triggers refresh and then this rebuild, so deleting now would destroy the sender while its
    // signal is still being handled.
    if (auto* old = list_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    content->setAutoFillBackground(false);
    list_->setWidget(content);
    // As wide as its widest row, which a larger font widens: the list never cuts a row. The rows
    // take the view's style first, which widens their buttons.
    content->ensurePolished();
    // The layout is invalidated after polishing so that minimumSizeHint takes the newly styled
    // buttons into account.
    content->layout()->invalidate();
    list_->setMinimumWidth(content->minimumSizeHint().width() +
                           list_->verticalScrollBar()->sizeHint().width());
}

QWidget* UninstallView::programRow(const Uninstall::App& app) {
    bool isSelected = model_.selected() && model_.selected()->path == app.path;
    auto* row = new RoundedBox(
        0, isSelected ? faded(theme_.color(Tint::accent), 0.25) : QColor(Qt::transparent), Qt::transparent);
    row->setObjectName("programRow");
    row->setProperty("path", qtext(app.path));
    auto* layout = line(row, 8, QMargins(8, 4, 8, 4));

    auto* button = new QPushButton;
    button->setObjectName("selectProgram");
    button->setProperty("path", qtext(app.path));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A flat, borderless button fills the row, so a click anywhere on it selects the program.
    button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    auto* inner = line(button, 8);
    auto* icon = new QLabel;
    // The pixmap is requested at the screen's pixel ratio so that the 20-point icon stays sharp.
    icon->setPixmap(programIcon(app.path).pixmap(QSize(20, 20), devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    inner->addWidget(icon);
    auto* texts = new QWidget;
    auto* textColumn = stack(texts, 0);
    textColumn->addWidget(styledLabel(app.name, theme_, TextStyle::body, theme_.primary));
    textColumn->addWidget(
        styledLabel(T::detailsLine(app, welmo::Clock::now()), theme_, TextStyle::caption2, theme_.secondary));
    inner->addWidget(texts);
    inner->addStretch(1);
    auto* size = styledLabel(T::programSize(app.bytes), theme_, TextStyle::callout, theme_.secondary);
    size->setObjectName("programSize");
    inner->addWidget(size);
    // The children let mouse events pass through, so clicks reach the button beneath them.
    for (auto* child : {static_cast<QWidget*>(icon), texts, static_cast<QWidget*>(size)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A button leaves its own layout out of its size: the row asks for the room its texts need.
    button->setMinimumSize(inner->minimumSize().width(), inner->sizeHint().height());
    // The lambda copies the App, so it selects the right program even after the model's list has
    // changed.
    connect(button, &QPushButton::clicked, this, [this, app] { model_.select(app); });
    layout->addWidget(button, 1);
    if (app.running) {
        layout->addWidget(quitControls(app, false));
    }
    row->setEnabled(T::rowsEnabled(model_));
    return row;
}

void UninstallView::syncBottom() {
    {
        // The blocker's scope covers only setChecked, so the model's value is not sent back
        // through setDeleteNow.
        QSignalBlocker quiet(deleteNow_);
        deleteNow_->setChecked(model_.deleteNow());
    }
    deleteNow_->setEnabled(!model_.running());
    ink(total_, theme_.primary);
    total_->setVisible(model_.selected().has_value());
    total_->setText(qtext(T::chosenTotal(model_.chosenBytes())));
    progress_->setVisible(T::showsProgress(model_));
    main_->setText(qtext(T::mainButtonTitle(model_.deleteNow())));
    main_->setEnabled(T::mainButtonEnabled(model_));
}

// Scrolls the list so that the selected row sits in the middle of the viewport.
void UninstallView::centreSelected() {
    const auto& selected = model_.selected();
    if (!selected || !list_->widget()) {
        return;
    }
    // After the layout has placed the rows.
    QTimer::singleShot(0, this, [this, path = qtext(selected->path)] {
        // The list content may have been replaced or removed before the timer fires; the row is
        // looked up again by path.
        if (!list_->widget()) {
            return;
        }
        for (auto* row : list_->widget()->findChildren<QWidget*>("programRow")) {
            if (row->property("path").toString() == path) {
                // For example, a row at y 300 with height 40 in a viewport 200 high gives 300 + 20
                // - 100 = 220. A row at y 10 gives -70, which is clamped to 0.
                int middle = row->y() + row->height() / 2 - list_->viewport()->height() / 2;
                list_->verticalScrollBar()->setValue(std::max(0, middle));
                return;
            }
        }
    });
}

void UninstallView::mainButtonPressed() {
    // Deleting right away needs confirmation; otherwise the model uninstalls at once.
    if (model_.deleteNow()) {
        askToDelete();
    } else {
        model_.uninstall();
    }
}

void UninstallView::askToDelete() {
    // Only one confirmation box is open at a time.
    if (confirmation_) {
        return;
    }
    confirming_ = true;
    // The box is a child of this view and deletes itself on close; open() shows it without
    // blocking.
    auto* box = new QMessageBox(this);
    box->setObjectName("confirmDelete");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(qtext(T::confirmTitle(model_.selected())));
    box->setInformativeText(qtext(T::confirmMessage()));
    auto* remove = box->addButton(qtext(T::confirmDelete()), QMessageBox::DestructiveRole);
    remove->setObjectName("confirmRemove");
    ink(remove, theme_.color(Tint::red));
    auto* cancel = box->addButton(qtext(T::confirmCancel()), QMessageBox::RejectRole);
    cancel->setObjectName("confirmCancel");
    // Cancel is the default, so pressing Enter does not delete.
    box->setDefaultButton(cancel);
    // Any button clears confirming_, so a later show does not ask again; only Delete starts the
    // uninstall.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* pressed) {
        confirming_ = false;
        if (pressed == remove) {
            model_.uninstall();
        }
    });
    // When the box is destroyed, the pointer is cleared so that a later request can open a new
    // box.
    connect(box, &QObject::destroyed, this, [this] {
        confirming_ = false;
        confirmation_ = nullptr;
    });
    confirmation_ = box;
    box->open();
}

} // namespace welmo
