/*
 * Builds the scheme browser's widgets and keeps them in step with a shared SchemeBrowserModel.
 * User input goes to the model's setters and operations. Both the model's changed callback and the
 * store's changed signal lead to refresh(), which copies model state back into the widgets. It
 * does this under syncing_, so the widgets' own change handlers do not send it back to the model.
 * refreshList and refreshDetail rebuild only when what they would show differs from what they last
 * showed. An import failure flagged by the model opens one alert at a time, and dismissing it
 * clears the flag.
 */
#include "Tovik_Welmo/schemes/ui/SchemeBrowser.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/schemes/model/SchemeBrowserTexts.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"
#include "term/text/SchemeLibrary.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace welmo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A sunken rule, used as the horizontal divider above the bottom bar and the vertical one inside
// it.
QFrame* line(QFrame::Shape shape) {
    auto* f = new QFrame;
    f->setFrameShape(shape);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

} // namespace

QSize SchemeBrowser::minimumSizeHint() const {
    // Grows the base hint to at least 640 by 440 in each dimension, keeping any larger size the
    // layout asks for.
    return QWidget::minimumSizeHint().expandedTo(QSize(640, 440));
}

SchemeBrowser::SchemeBrowser(std::shared_ptr<SchemeBrowserModel> model, ProfileStoreSignal& store,
                             SchemeFileChooser& chooser, std::function<void()> close,
                             std::function<void()> beep, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), chooser_(chooser), close_(std::move(close)),
      beep_(std::move(beep)) {
    setObjectName("schemeBrowser");
    roomyButtons(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* searchBar = new QHBoxLayout;
    searchBar->setContentsMargins(10, 10, 10, 10);
    search_ = new QLineEdit;
    search_->setObjectName("schemeSearch");
    search_->setPlaceholderText(qs(localized("Поиск")));
    search_->setClearButtonEnabled(true);
    searchBar->addWidget(search_, 1);
    auto* segments = new QWidget;
    segments->setObjectName("schemeFilter");
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    filter_ = new QButtonGroup(this);
    filter_->setExclusive(true);
    // Button ids follow filterTitles' order from 0. The idClicked handler casts each id straight
    // to SchemeBrowserModel::Filter, and refresh finds the button by the filter's int value, so
    // the titles must be in the enum's order.
    int id = 0;
    for (const auto& title : SchemeBrowserTexts::filterTitles()) {
        auto* b = new QToolButton;
        b->setText(qs(title));
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        filter_->addButton(b, id++);
        segmentRow->addWidget(b);
    }
    // As wide as its texts need under the desktop's font, and no narrower than at the default one.
    segments->setFixedWidth(std::max(230, segments->sizeHint().width()));
    searchBar->addWidget(segments);
    outer->addLayout(searchBar);

    auto* split = new QSplitter(Qt::Horizontal);
    // Neither pane can be dragged to zero width; the list's and detail's minimum widths are the
    // floor.
    split->setChildrenCollapsible(false);
    list_ = new QListView;
    list_->setObjectName("schemeList");
    list_->setMinimumWidth(250);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // rows_ is filled from model_->visible() in refreshList, and the delegate paints each row from
    // it.
    rows_ = new SchemeListModel(this);
    list_->setModel(rows_);
    list_->setItemDelegate(new SchemeRowDelegate(list_));
    split->addWidget(list_);

    detail_ = new QWidget;
    detail_->setObjectName("schemeDetail");
    detail_->setMinimumWidth(320);
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(12, 12, 12, 12);
    detailLayout->setSpacing(10);
    auto* top = new QWidget;
    // detailTop_ holds the per-scheme widgets that refreshDetail deletes and recreates. The
    // stretch after it keeps them at the top and the credit and licence button at the bottom.
    detailTop_ = new QVBoxLayout(top);
    detailTop_->setContentsMargins(0, 0, 0, 0);
    detailTop_->setSpacing(10);
    detailLayout->addWidget(top);
    detailLayout->addStretch(1);
    Theme theme = Theme::of(palette());
    auto* credit = styledLabel(SchemeBrowserTexts::collectionCredit(), theme, TextStyle::caption2,
                               theme.secondary, QFont::Normal, 0);
    credit->setObjectName("collectionCredit");
    detailLayout->addWidget(credit);
    license_ = linkButton(localized("Лицензия коллекции…"), theme, TextStyle::caption2);
    license_->setObjectName("collectionLicenseButton");
    detailLayout->addWidget(license_, 0, Qt::AlignLeft);
    split->addWidget(detail_);
    // Only the detail pane takes extra width when the window widens; 290 and 430 are just the
    // starting widths.
    split->setStretchFactor(1, 1);
    split->setSizes({290, 430});
    outer->addWidget(split, 1);

    outer->addWidget(line(QFrame::HLine));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    import_ = new QPushButton(qs(localized("Импорт…")));
    import_->setObjectName("schemeImport");
    import_->setToolTip(qs(schemeFileMessage()));
    import_->setAutoDefault(false);
    bar->addWidget(import_);
    // A push button keeps room for its menu's arrow beside the text, where a tool button draws the
    // arrow over it.
    export_ = new QPushButton(qs(localized("Экспорт")));
    export_->setObjectName("schemeExport");
    export_->setAutoDefault(false);
    auto* exportMenu = new QMenu(export_);
    // One menu entry for each format in SchemeFormats::allCases, each exporting the currently
    // picked scheme in that format.
    for (SchemeFormat format : SchemeFormats::allCases) {
        exportMenu->addAction(qs(SchemeBrowserTexts::exportTitle(format)), this,
                              [this, format] { exportPicked(format); });
    }
    export_->setMenu(exportMenu);
    bar->addWidget(export_);
    auto* divider = line(QFrame::VLine);
    divider->setFixedHeight(fontScaled(16));
    // The label stands apart from the buttons on its left and belongs to the list on its right.
    bar->addSpacing(6);
    bar->addWidget(divider);
    bar->addSpacing(10);
    auto* applyLabel = new QLabel(qs(localized("Применить")));
    applyLabel->setObjectName("applyLabel");
    bar->addWidget(applyLabel);
    bar->addSpacing(4);
    choice_ = new QComboBox;
    choice_->setObjectName("schemeChoice");
    // The combo widens with its longest entry, but only up to 380 pixels.
    choice_->setMaximumWidth(380);
    choice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(choice_);
    bar->addStretch(1);
    cancel_ = new QPushButton(qs(localized("Отмена")));
    cancel_->setObjectName("schemeCancel");
    // Escape and Return trigger Cancel and Apply directly, whatever has focus in the bar.
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel_->setAutoDefault(false);
    bar->addWidget(cancel_);
    apply_ = new QPushButton(qs(localized("Применить")));
    apply_->setObjectName("schemeApply");
    apply_->setDefault(true);
    apply_->setShortcut(QKeySequence(Qt::Key_Return));
    bar->addWidget(apply_);
    outer->addLayout(bar);

    // Text set by refresh while it writes the model's query back is ignored here, so it is not
    // echoed into setQuery.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!syncing_) {
            model_->setQuery(text.toStdString());
        }
    });
    connect(filter_, &QButtonGroup::idClicked, this, [this](int id) {
        if (!syncing_) {
            model_->setFilter(SchemeBrowserModel::Filter(id));
        }
    });
    // A cleared selection clears the model's. Otherwise the row indexes rows_, which refreshList
    // keeps equal to the model's visible list, and the scheme's name goes to the model.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) {
            return;
        }
        auto picked = list_->selectionModel()->selectedRows();
        if (picked.isEmpty()) {
            model_->select(std::nullopt);
        } else {
            model_->select(rows_->schemes()[size_t(picked.front().row())].name);
        }
    });
    // activated fires only for user picks, so no syncing_ check is needed. The index is
    // bounds-checked against a fresh choices(), the same list refresh filled the combo from.
    connect(choice_, &QComboBox::activated, this, [this](int index) {
        auto entries = model_->choices();
        if (index >= 0 && size_t(index) < entries.size()) {
            model_->setChoice(entries[size_t(index)].choice);
        }
    });
    connect(import_, &QPushButton::clicked, this, [this] { model_->importScheme(chooser_); });
    connect(cancel_, &QPushButton::clicked, this, [this] { close_(); });
    // Apply stores the model's choice and then closes; Cancel only closes.
    connect(apply_, &QPushButton::clicked, this, [this] {
        model_->apply();
        close_();
    });
    connect(license_, &QToolButton::clicked, this, [this] { showLicense(); });
    // A store change made anywhere refreshes this view too, since the choices and the current
    // choice come from the profiles.
    connect(&store, &ProfileStoreSignal::changed, this, [this] { refresh(); });
    // The model is shared and may outlive this widget, so the callback holds a QPointer and does
    // nothing once the browser is gone.
    model_->changed = [self = QPointer<SchemeBrowser>(this)] {
        if (self) {
            self->refresh();
        }
    };
    refresh();
}

void SchemeBrowser::refresh() {
    // While syncing_ is true, the search, filter and selection handlers ignore the changes refresh
    // makes.
    syncing_ = true;
    // The text is replaced only when it differs, so a refresh caused by typing does not reset the
    // field under the cursor.
    if (search_->text().toStdString() != model_->query()) {
        search_->setText(qs(model_->query()));
    }
    // A filter value with no matching button leaves the buttons' checked state as it was.
    if (auto* b = filter_->button(int(model_->filter()))) {
        b->setChecked(true);
    }
    refreshList();
    auto entries = model_->choices();
    // The combo is refilled on every refresh, and the entry equal to model_->choice() is made
    // current.
    choice_->clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        choice_->addItem(qs(entries[i].title));
        if (entries[i].choice == model_->choice()) {
            choice_->setCurrentIndex(int(i));
        }
    }
    // Apply and Export both need a selected scheme.
    bool picked = model_->selection().has_value();
    apply_->setEnabled(picked);
    export_->setEnabled(picked);
    syncing_ = false;
    // Runs after syncing_ is cleared; it only rebuilds the detail widgets and sends nothing to the
    // model.
    refreshDetail();
    // failure_ stays non-null while an alert is open, so refreshes with the flag still set open
    // only one alert.
    if (model_->importFailed() && failure_ == nullptr) {
        showImportFailure();
    }
}

void SchemeBrowser::refreshList() {
    // The list model is reset only when the names, query or filter differ from what was last
    // listed. Refreshes that change none of them therefore keep the view's scroll position and
    // selection.
    std::vector<TerminalScheme> shown = model_->visible();
    std::vector<std::string> names;
    for (const auto& s : shown) {
        names.push_back(s.name);
    }
    if (names != listedNames_ || model_->query() != listedQuery_ || int(model_->filter()) != listedFilter_) {
        rows_->setSchemes(std::move(shown));
        listedNames_ = std::move(names);
        listedQuery_ = model_->query();
        listedFilter_ = int(model_->filter());
    }
    // The row is -1 when nothing is selected or the selected scheme is filtered out. Clearing then
    // happens under syncing_, so it does not clear the model's selection.
    int row = model_->selection() ? rows_->rowOf(*model_->selection()) : -1;
    auto* selection = list_->selectionModel();
    auto current = selection->selectedRows();
    if (row < 0) {
        selection->clearSelection();
    } else if (current.isEmpty() || current.front().row() != row) {
        QModelIndex index = rows_->index(row);
        selection->select(index, QItemSelectionModel::ClearAndSelect);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->scrollTo(index);
    }
}

void SchemeBrowser::refreshDetail() {
    // The picked scheme's name is the key. detailShown_ tells the first call apart from a later
    // one with no pick, since both have a null key.
    auto picked = model_->pickedScheme();
    std::optional<std::string> key = picked ? std::optional<std::string>(picked->name) : std::nullopt;
    if (detailShown_ && key == shownDetail_) {
        return;
    }
    detailShown_ = true;
    shownDetail_ = key;
    // Deletes every widget and layout item in the top of the pane before building the new pick's.
    while (QLayoutItem* item = detailTop_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With nothing picked, the top of the pane stays empty.
    if (!picked) {
        return;
    }
    Theme theme = Theme::of(palette());
    // An imported scheme is named after its file: on one line, cut where the pane ends, so no name
    // can widen the window.
    auto* name = elidedLabel(shownName(picked->name), TextStyle::headline, theme.primary, QFont::DemiBold);
    name->setObjectName("schemeName");
    detailTop_->addWidget(name);
    // The sample and preview take the scheme by value, so each keeps its own copy.
    detailTop_->addWidget(new SchemeSample(*picked));
    detailTop_->addWidget(new SchemePreview(*picked), 0, Qt::AlignLeft);
    detailTop_->addWidget(new SchemeCredit(*picked));
}

void SchemeBrowser::exportPicked(SchemeFormat format) {
    auto picked = model_->pickedScheme();
    if (!picked) {
        return;
    }
    // Only a failed export beeps, and only when a beep callback was given; other results are
    // silent.
    if (SchemeExport::exportScheme(*picked, format, chooser_) == SchemeExport::Result::failed && beep_) {
        beep_();
    }
}

void SchemeBrowser::showImportFailure() {
    // Dismissing the alert clears failure_ and the model's flag, so a later failure can open a new
    // alert.
    failure_ = openImportFailure(this, "schemeImportFailed", [this] {
        failure_ = nullptr;
        model_->setImportFailed(false);
    });
}

void SchemeBrowser::showLicense() {
    // A second click while the licence is shown does nothing. The popup deletes itself on close,
    // which turns popover_ null again.
    if (popover_ != nullptr) {
        return;
    }
    auto* pop = new QFrame(this, Qt::Popup);
    pop->setObjectName("collectionLicense");
    pop->setAttribute(Qt::WA_DeleteOnClose);
    pop->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(pop);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QPlainTextEdit;
    text->setObjectName("collectionLicenseText");
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    text->setFont(mono);
    text->document()->setDocumentMargin(12);
    // The licence bytes are decoded as UTF-8 using their size, so no terminating null is needed.
    text->setPlainText(QString::fromUtf8(SchemeLibrary::collectionLicense.data(),
                                         int(SchemeLibrary::collectionLicense.size())));
    layout->addWidget(text);
    pop->resize(520, 360);
    // The popup is a top-level window, so it is placed in screen coordinates, just below the
    // licence button's left edge.
    pop->move(license_->mapToGlobal(QPoint(0, license_->height())));
    popover_ = pop;
    pop->show();
}

} // namespace welmo
