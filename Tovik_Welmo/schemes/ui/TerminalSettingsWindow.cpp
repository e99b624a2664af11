/*
 * Builds the terminal settings window: a splitter with the profile list, its buttons and the
 * settings for all windows on the left, and a stack on the right showing a placeholder or the
 * selected profile's editor. Input goes straight to TerminalSettingsModel, and changes come back
 * through refresh, from both the model's changed callback and the store's signal. Refresh rebuilds
 * the list and resets the controls under syncing_, then swaps the editor only when the selection
 * moved to another profile. TerminalSettingsWindow builds the window, view and model on the first
 * show and only raises the window after that.
 */
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileEditor.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"
#include "Tovik_Welmo/terminal/model/TerminalActions.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

namespace {

// Backs shared(); written by setShared and cleared by the destructor only when it points at that
// instance.
TerminalSettingsWindow* gSettingsWindow = nullptr;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A row of the profile list: the name as written, and "основной" on the default profile.
QWidget* profileRow(const TerminalProfile& profile, bool isDefault, const Theme& theme) {
    // The row becomes an item widget in refreshList; the item itself carries the id and name as
    // data.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(6, 2, 6, 2);
    auto* name = elidedLabel(shownName(profile.name), TextStyle::body, theme.primary);
    name->setObjectName("profileRowName");
    line->addWidget(name, 1);
    if (isDefault) {
        auto* mark = styledLabel(localized("основной"), theme, TextStyle::caption, theme.secondary);
        mark->setObjectName("profileRowDefault");
        line->addWidget(mark);
    }
    return row;
}

} // namespace

TerminalSettingsView::TerminalSettingsView(std::unique_ptr<TerminalSettingsModel> model,
                                           ProfileStoreSignal& store, Services services, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), store_(store), services_(std::move(services)) {
    setObjectName("terminalSettings");
    // Starting minimum, raised below once the column's real width is known.
    setMinimumWidth(720);
    roomyButtons(this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    Theme theme = Theme::of(palette());
    auto* column = new QWidget;
    column->setObjectName("settingsColumn");
    column->setMinimumWidth(230);
    auto* left = new QVBoxLayout(column);
    left->setContentsMargins(12, 12, 12, 12);
    left->setSpacing(6);
    list_ = new QListWidget;
    list_->setObjectName("profileList");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    add_ = symbolButton("plus", 14, theme.primary, "");
    add_->setObjectName("addProfile");
    duplicate_ = symbolButton("plus.square.on.square", 14, theme.primary, localized("Копия профиля"));
    duplicate_->setObjectName("duplicateProfile");
    remove_ = symbolButton("minus", 14, theme.primary, "");
    remove_->setObjectName("removeProfile");
    makeDefault_ = new QPushButton(qs(localized("Основной")));
    makeDefault_->setObjectName("makeDefaultProfile");
    makeDefault_->setFlat(true);
    buttons->addWidget(add_);
    buttons->addWidget(duplicate_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    buttons->addWidget(makeDefault_);
    left->addLayout(buttons);

    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    left->addWidget(rule);
    auto* heading =
        styledLabel(localized("Для всех окон"), theme, TextStyle::headline, theme.primary, QFont::DemiBold);
    left->addWidget(heading);
    auto* hotkeyLabel = new QLabel(qs(localized("Окно по горячей клавише")));
    left->addWidget(hotkeyLabel);
    hotkey_ = new QComboBox;
    hotkey_->setObjectName("hotkeyPicker");
    // Each item's data is the choice id; refresh finds the current hotkey by it, and activated
    // sends it to the model.
    for (const auto& choice : model_->hotkeyChoices()) {
        hotkey_->addItem(qs(choice.title), qs(choice.id));
    }
    left->addWidget(hotkey_);
    secure_ = new QCheckBox(qs(localized("Безопасный ввод с клавиатуры")));
    secure_->setObjectName("secureInputToggle");
    left->addWidget(secure_);
    integration_ = new QCheckBox(qs(localized("Интеграция с оболочкой (zsh, bash)")));
    integration_->setObjectName("shellIntegrationToggle");
    left->addWidget(integration_);
    auto* note =
        styledLabel(localized("Метки команд, переход ") + shortcutLabel(TerminalAction::previousMark) + "/" +
                        shortcutLabel(TerminalAction::nextMark) +
                        localized(", уведомление о долгих командах; ваши .zshrc и .bashrc не меняются. Для "
                                  "новых сессий."),
                    theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
    note->setObjectName("shellIntegrationNote");
    left->addWidget(note);
    split->addWidget(column);

    right_ = new QStackedWidget;
    empty_ = new QLabel(qs(localized("Выберите профиль")));
    empty_->setObjectName("noProfileSelected");
    static_cast<QLabel*>(empty_)->setAlignment(Qt::AlignCenter);
    right_->addWidget(empty_);
    split->addWidget(right_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The column starts at its narrowest that shows its texts whole (wider under a larger font): the
    // editor's widest row (the light-mode scheme's label and its swatch) then fits the first window
    // without a sideways scroll bar.
    const int narrowest = std::max(230, column->minimumSizeHint().width());
    column->setMinimumWidth(narrowest);
    split->setSizes({narrowest, 530});
    // The editor keeps its room beside a wider column.
    setMinimumWidth(720 + narrowest - 230);

    // Ignored while syncing_, so rebuilding the list in refresh doesn't select back into the
    // model. A row outside the store's profiles, including −1 for no row, clears the selection.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (syncing_) {
            return;
        }
        const auto& profiles = model_->store().profiles();
        model_->select(row >= 0 && size_t(row) < profiles.size() ? std::optional(profiles[size_t(row)].id)
                                                                 : std::nullopt);
    });
    connect(add_, &QToolButton::clicked, this, [this] { model_->addProfile(std::nullopt); });
    connect(duplicate_, &QToolButton::clicked, this, [this] { model_->duplicateProfile(); });
    connect(remove_, &QToolButton::clicked, this, [this] { model_->removeProfile(); });
    connect(makeDefault_, &QPushButton::clicked, this, [this] { model_->makeDefault(); });
    // activated fires only on the user's choice, not on setCurrentIndex in refresh, so it needs no
    // syncing_ check.
    connect(hotkey_, &QComboBox::activated, this,
            [this](int i) { model_->setHotkey(hotkey_->itemData(i).toString().toStdString()); });
    // toggled also fires from setChecked in refresh; syncing_ keeps those calls from writing back
    // to the model.
    connect(secure_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) {
            model_->setSecure(on);
        }
    });
    connect(integration_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) {
            model_->setIntegration(on);
        }
    });
    connect(&store_, &ProfileStoreSignal::changed, this, [this] { refresh(); });
    // The callback holds a QPointer, so a change reported after the view is deleted does nothing.
    model_->changed = [self = QPointer<TerminalSettingsView>(this)] {
        if (self) {
            self->refresh();
        }
    };
    refresh();
}

void TerminalSettingsView::showEvent(QShowEvent* event) {
    // The model is told before the base class handles the event.
    model_->shown();
    QWidget::showEvent(event);
}

void TerminalSettingsView::refresh() {
    // syncing_ covers only the list and control updates; it is cleared before the editor is
    // swapped and the failure dialog opened.
    syncing_ = true;
    refreshList();
    remove_->setEnabled(model_->canRemove());
    makeDefault_->setEnabled(model_->canMakeDefault());
    // findData gives −1 for a hotkey not in the list, and index −1 leaves the picker with no
    // current item.
    int i = hotkey_->findData(qs(model_->hotkey()));
    hotkey_->setCurrentIndex(i);
    secure_->setChecked(model_->secure());
    integration_->setChecked(model_->integration());
    syncing_ = false;
    refreshEditor();
    // At most one failure dialog is open: failure_ stays set until the dialog's callback clears it
    // along with the model's error.
    if (model_->importError() && failure_ == nullptr) {
        showImportFailure();
    }
}

void TerminalSettingsView::refreshList() {
    const auto& profiles = model_->store().profiles();
    Theme theme = Theme::of(palette());
    // The whole list is rebuilt on every refresh; setCurrentRow(−1) leaves no row selected when
    // the selection isn't in the store.
    list_->clear();
    int selected = -1;
    for (size_t i = 0; i < profiles.size(); ++i) {
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, qs(profiles[i].id));
        item->setData(Qt::AccessibleTextRole, qs(profiles[i].name));
        QWidget* row = profileRow(profiles[i], profiles[i].id == model_->store().defaultID(), theme);
        item->setSizeHint(row->sizeHint());
        list_->addItem(item);
        list_->setItemWidget(item, row);
        if (model_->selection() && profiles[i].id == *model_->selection()) {
            selected = int(i);
        }
    }
    list_->setCurrentRow(selected);
}

void TerminalSettingsView::refreshEditor() {
    auto profile = model_->selectedProfile();
    // An editor already showing the selected profile is left in place; it is rebuilt only when the
    // selection moves to another profile or to none.
    if (editor_ != nullptr && profile && editor_->profileID() == profile->id) {
        return;
    }
    if (editor_ != nullptr) {
        right_->removeWidget(editor_);
        // Out of the window at once; deleted once whatever event is running has returned.
        editor_->hide();
        editor_->setParent(nullptr);
        editor_->deleteLater();
        editor_ = nullptr;
    }
    if (!profile) {
        right_->setCurrentWidget(empty_);
        return;
    }
    ProfileEditor::Services services;
    services.chooser = services_.chooser;
    services.browse = services_.browse;
    // The editor's import failure is recorded in the model, where refresh finds it and opens the
    // dialog; the QPointer drops the report once the view is gone.
    services.importFailed = [self = QPointer<TerminalSettingsView>(this)] {
        if (self) {
            self->model_->setImportError(true);
        }
    };
    editor_ = new ProfileEditor(*profile, store_, services);
    right_->addWidget(editor_);
    right_->setCurrentWidget(editor_);
}

void TerminalSettingsView::showImportFailure() {
    failure_ = openImportFailure(this, "settingsImportFailed", [this] {
        failure_ = nullptr;
        model_->setImportError(false);
    });
}

TerminalSettingsWindow::TerminalSettingsWindow(Services services) : services_(std::move(services)) {}

// Deleting the top-level window also deletes the view inside it, and the model the view owns.
TerminalSettingsWindow::~TerminalSettingsWindow() {
    if (gSettingsWindow == this) {
        gSettingsWindow = nullptr;
    }
    delete window_;
}

TerminalSettingsWindow* TerminalSettingsWindow::shared() {
    return gSettingsWindow;
}

QSize TerminalSettingsView::minimumSizeHint() const {
    // At least 520 high, cut to roomFor's height where that is smaller; the width comes from the
    // layout. E.g. a room of 1280×480 gives at least 480 high.
    return QWidget::minimumSizeHint().expandedTo(QSize(0, 520).boundedTo(roomFor(*this)));
}

void TerminalSettingsWindow::setShared(TerminalSettingsWindow* window) {
    gSettingsWindow = window;
}

// Built only while window_ is null. The model is made here and owned by the view, and closing only
// hides the window, so the state lasts between shows.
void TerminalSettingsWindow::show() {
    if (window_ == nullptr) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->setObjectName("terminalSettingsWindow");
        window_->setWindowTitle(qs(localized("Настройки терминала")));
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto model = std::make_unique<TerminalSettingsModel>(services_.store->store(), *services_.settings,
                                                             services_.settingsServices);
        view_ = new TerminalSettingsView(std::move(model), *services_.store, services_.view);
        layout->addWidget(view_);
        // Wider by what the column needs beyond its narrowest (a larger font, longer texts); back
        // at the size it was closed at where one is kept.
        window_->resize(std::max(760 + view_->minimumWidth() - 720, fontScaled(760)), fontScaled(560));
        rememberSize(window_, "terminalSettings");
        openWithin(*window_, Opening::centred);
    }
    bringForward(*window_, view_->profileList());
    // Also called from showEvent; this call covers a window that was already visible and is only
    // raised.
    view_->model().shown();
}

} // namespace welmo
