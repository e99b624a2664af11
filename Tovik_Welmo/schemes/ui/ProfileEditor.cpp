/*
 * Builds the Qt form that edits one terminal profile and keeps it in step with a profile model.
 * Widget signals become edits on the model, guarded by syncing_ so that refresh's own writes into
 * the widgets are not fed back. The model's changed callback leads to refresh, which copies every
 * profile field back into the widgets, and the store's changed signal is handed to the model.
 * Trigger rows are rebuilt only when the list of trigger ids changes; otherwise they are updated
 * in place. Scheme browsing, importing and import failure go out through the Services callbacks.
 */
#include "Tovik_Welmo/schemes/ui/ProfileEditor.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// One titled group of the form: the section's caption above a framed block of rows.
QFormLayout* group(QVBoxLayout* form, const std::string& title, const Theme& theme) {
    // The untranslated title also names the section object ("section:" plus the title), so the
    // name stays the same whatever language is shown.
    auto* section = new SectionView(localized(title), theme);
    section->setObjectName(qs("section:" + title));
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QFormLayout(frame);
    rows->setContentsMargins(10, 8, 10, 8);
    rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    section->content()->addWidget(frame);
    form->addWidget(section);
    return rows;
}

// Each item shows the title and keeps the stored value as its data, which selectValue and the
// activated handlers read back.
void fillOptions(QComboBox* box, const std::vector<ProfileEditorTexts::Option>& options) {
    for (const auto& o : options) {
        box->addItem(qs(o.title), qs(o.value));
    }
}

// Looks the value up among the item data, not the titles. A value no item has selects the
// fallback, and the -1 passed by refresh leaves the box showing nothing.
void selectValue(QComboBox* box, const std::string& value, int fallback) {
    int i = box->findData(qs(value));
    box->setCurrentIndex(i >= 0 ? i : fallback);
}

// Writes only when the text differs, so a refresh while the user types does not move the caret. An
// unfocused field is scrolled back to its start so that a long value shows its beginning.
void setText(QLineEdit* field, const std::string& text) {
    if (field->text().toStdString() != text) {
        field->setText(qs(text));
        if (!field->hasFocus()) {
            field->setCursorPosition(0);
        }
    }
}

} // namespace

// Collected once, on the first call, so fonts installed later do not appear. Families Qt marks as
// private are left out.
const std::vector<std::string>& monospacedFontFamilies() {
    static const std::vector<std::string> families = [] {
        std::vector<std::string> out;
        for (const QString& family : QFontDatabase::families()) {
            if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family)) {
                out.push_back(family.toStdString());
            }
        }
        return out;
    }();
    return families;
}

// The step function gets true from the plus button and false from the minus button. The buttons
// never change the label themselves; the owner updates it through set.
Stepper::Stepper(std::function<void(bool)> step, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    label_ = new QLabel;
    label_->setObjectName("stepperLabel");
    row->addWidget(label_);
    row->addStretch(1);
    down_ = new QToolButton;
    down_->setObjectName("stepDown");
    down_->setText(QString::fromUtf8("−"));
    up_ = new QToolButton;
    up_->setObjectName("stepUp");
    up_->setText("+");
    row->addWidget(down_);
    row->addWidget(up_);
    connect(down_, &QToolButton::clicked, this, [step] { step(false); });
    connect(up_, &QToolButton::clicked, this, [step] { step(true); });
}

// Called from refresh with the model's limits, so a button is disabled when the model says that
// step cannot be taken.
void Stepper::set(const std::string& label, bool canDown, bool canUp) {
    label_->setText(qs(label));
    down_->setEnabled(canDown);
    up_->setEnabled(canUp);
}

// The model works on its own copy of the profile against the store; id_ keeps the profile's id as
// it was at construction.
ProfileEditor::ProfileEditor(TerminalProfile profile, ProfileStoreSignal& store, Services services,
                             QWidget* parent)
    : QWidget(parent), model_(store.store(), std::move(profile)), services_(std::move(services)) {
    setObjectName("profileEditor");
    id_ = model_.profile().id;
    build();
    // The callback checks that the editor still exists before refreshing through it.
    model_.changed = [self = QPointer<ProfileEditor>(this)] {
        if (self) {
            self->refresh();
        }
    };
    // Store changes are handed to the model rather than refreshing the form directly here.
    connect(&store, &ProfileStoreSignal::changed, this, [this] { model_.storeChanged(); });
    // Fills the widgets once with the starting profile; syncing_ keeps this first fill from
    // producing edits.
    refresh();
}

void ProfileEditor::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("profileEditorScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(16, 14, 16, 14);
    form->setSpacing(14);
    scroll->setWidget(page);
    Theme theme = Theme::of(palette());
    // Wraps every field edit. While refresh writes values into the widgets, syncing_ is true, so
    // signals such as toggled are dropped instead of going back to the model as edits.
    auto edit = [this](auto change) {
        if (!syncing_) {
            model_.edit(change);
        }
    };

    auto* rows = group(form, "Профиль", theme);
    name_ = new QLineEdit;
    name_->setObjectName("profileName");
    rows->addRow(qs(localized("Название")), name_);
    // textEdited fires only for user typing, not for setText, so refresh's writes never reach this
    // handler even apart from the guard.
    connect(name_, &QLineEdit::textEdited, this,
            [edit](const QString& t) { edit([&](TerminalProfile& p) { p.name = t.toStdString(); }); });

    rows = group(form, "Текст", theme);
    font_ = new QComboBox;
    font_->setObjectName("profileFont");
    // The first item has empty data and stands for the system monospaced font; refresh picks it
    // whenever fontName is empty.
    font_->addItem(qs(localized("Системный моноширинный")), QString());
    for (const auto& family : monospacedFontFamilies()) {
        font_->addItem(qs(family), qs(family));
    }
    rows->addRow(qs(localized("Шрифт")), font_);
    // activated fires only on a user choice, and the value read is the family name kept as item
    // data, not the shown title.
    connect(font_, &QComboBox::activated, this, [this, edit](int i) {
        std::string value = font_->itemData(i).toString().toStdString();
        edit([&](TerminalProfile& p) { p.fontName = value; });
    });
    // Steps bypass the edit guard because they come only from button clicks, which refresh never
    // causes.
    fontSize_ = new Stepper([this](bool up) { model_.stepFontSize(up); });
    fontSize_->setObjectName("fontSizeStepper");
    rows->addRow(fontSize_);

    auto* colors = new QWidget;
    auto* colorsRow = new QHBoxLayout(colors);
    colorsRow->setContentsMargins(0, 0, 0, 0);
    // Scheme names come from file names: cut where the row ends, so none can widen the window.
    schemeName_ = elidedLabel("", TextStyle::body, palette().color(QPalette::WindowText));
    schemeName_->setObjectName("profileSchemeName");
    colorsRow->addWidget(schemeName_, 1);
    auto* choose = new QPushButton(qs(localized("Выбрать…")));
    choose->setObjectName("chooseScheme");
    auto* import = new QPushButton(qs(localized("Импорт…")));
    import->setObjectName("importScheme");
    colorsRow->addWidget(choose);
    colorsRow->addWidget(import);
    rows->addRow(qs(localized("Цвета")), colors);
    // Starts out showing the first built-in scheme; refresh replaces it with the profile's scheme
    // straight away.
    schemePreview_ = new SchemePreview(TerminalScheme::builtIn().front());
    rows->addRow(QString(), schemePreview_);
    connect(choose, &QPushButton::clicked, this, [this] {
        // The id and slot from browseTarget(false) are handed to the browse service unchanged;
        // with no browse service set, the click does nothing.
        auto [id, slot] = model_.browseTarget(false);
        if (services_.browse) {
            services_.browse(id, slot);
        }
    });
    connect(import, &QPushButton::clicked, this, [this] {
        // An import is only tried when a chooser is set. importFailed runs only when importScheme
        // returned false, not when there is no chooser.
        if (services_.chooser != nullptr && !model_.importScheme(*services_.chooser) &&
            services_.importFailed) {
            services_.importFailed();
        }
    });

    lightToggle_ = new QCheckBox(qs(localized("Другая схема при светлом оформлении рабочего стола")));
    lightToggle_->setObjectName("lightSchemeToggle");
    rows->addRow(lightToggle_);
    // toggled also fires on setChecked, so this guard is what keeps refresh from turning the light
    // scheme on or off.
    connect(lightToggle_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) {
            model_.setLightSchemeOn(on);
        }
    });
    lightRow_ = new QWidget;
    lightRow_->setObjectName("lightSchemeRow");
    auto* lightLine = new QHBoxLayout(lightRow_);
    lightLine->setContentsMargins(0, 0, 0, 0);
    lightName_ = elidedLabel("", TextStyle::body, palette().color(QPalette::WindowText));
    lightName_->setObjectName("profileLightSchemeName");
    lightLine->addWidget(lightName_, 1);
    auto* chooseLight = new QPushButton(qs(localized("Выбрать…")));
    chooseLight->setObjectName("chooseLightScheme");
    lightLine->addWidget(chooseLight);
    rows->addRow(qs(localized("В светлом режиме")), lightRow_);
    // Shows the second built-in scheme until refresh sets the profile's light scheme; refresh only
    // updates it while a light scheme exists.
    lightPreview_ = new SchemePreview(TerminalScheme::builtIn()[1]);
    lightPreview_->setObjectName("lightSchemePreview");
    rows->addRow(QString(), lightPreview_);
    // Kept so that refresh can hide or show the light-scheme rows, which sit in this group.
    textRows_ = rows;
    connect(chooseLight, &QPushButton::clicked, this, [this] {
        auto [id, slot] = model_.browseTarget(true);
        if (services_.browse) {
            services_.browse(id, slot);
        }
    });

    // Added to the text group, since rows still points at it.
    cursor_ = new QComboBox;
    cursor_->setObjectName("profileCursor");
    fillOptions(cursor_, ProfileEditorTexts::cursorOptions());
    rows->addRow(qs(localized("Курсор")), cursor_);
    connect(cursor_, &QComboBox::activated, this, [this, edit](int i) {
        std::string value = cursor_->itemData(i).toString().toStdString();
        edit([&](TerminalProfile& p) { p.cursor = value; });
    });
    blink_ = new QCheckBox(qs(localized("Курсор мигает")));
    blink_->setObjectName("profileCursorBlink");
    rows->addRow(blink_);
    connect(blink_, &QCheckBox::toggled, this,
            [edit](bool on) { edit([&](TerminalProfile& p) { p.cursorBlink = on; }); });

    rows = group(form, "Клавиши и прокрутка", theme);
    // The label joins the platform's name for the Alt key with a fixed localized tail.
    meta_ = new QCheckBox(qs(modifierName(altKey) + localized(" работает как Meta (Esc+)")));
    meta_->setObjectName("profileOptionAsMeta");
    rows->addRow(meta_);
    connect(meta_, &QCheckBox::toggled, this,
            [edit](bool on) { edit([&](TerminalProfile& p) { p.optionAsMeta = on; }); });
    scrollback_ = new Stepper([this](bool up) { model_.stepScrollback(up); });
    scrollback_->setObjectName("scrollbackStepper");
    rows->addRow(scrollback_);

    rows = group(form, "Запуск", theme);
    directory_ = new QComboBox;
    directory_->setObjectName("profileDirectory");
    fillOptions(directory_, ProfileEditorTexts::directoryOptions());
    rows->addRow(qs(localized("Папка")), directory_);
    connect(directory_, &QComboBox::activated, this, [this, edit](int i) {
        std::string value = directory_->itemData(i).toString().toStdString();
        edit([&](TerminalProfile& p) { p.directory = value; });
    });
    path_ = new QLineEdit;
    path_->setObjectName("profilePath");
    path_->setPlaceholderText("~/Developer");
    rows->addRow(qs(localized("Путь")), path_);
    // Kept so that refresh can show the path row only while the directory choice is "path".
    startRows_ = rows;
    connect(path_, &QLineEdit::textEdited, this, [edit](const QString& t) {
        edit([&](TerminalProfile& p) { p.directoryPath = t.toStdString(); });
    });
    command_ = new QLineEdit;
    command_->setObjectName("profileCommand");
    command_->setPlaceholderText(qs(localized("оболочка входа")));
    rows->addRow(qs(localized("Команда")), command_);
    connect(command_, &QLineEdit::textEdited, this,
            [edit](const QString& t) { edit([&](TerminalProfile& p) { p.command = t.toStdString(); }); });

    rows = group(form, "Бейдж", theme);
    badge_ = new QLineEdit;
    badge_->setObjectName("profileBadge");
    badge_->setPlaceholderText("\\(cwd)");
    rows->addRow(qs(localized("Текст")), badge_);
    connect(badge_, &QLineEdit::textEdited, this,
            [edit](const QString& t) { edit([&](TerminalProfile& p) { p.badge = t.toStdString(); }); });
    rows->addRow(styledLabel(ProfileEditorTexts::badgeNote(), theme, TextStyle::caption, theme.secondary,
                             QFont::Normal, 0));

    rows = group(form, "Триггеры", theme);
    auto* list = new QWidget;
    list->setObjectName("triggerRows");
    // Filled by rebuildTriggers, which clears the layout and refills it.
    triggers_ = new QVBoxLayout(list);
    triggers_->setContentsMargins(0, 0, 0, 0);
    rows->addRow(list);
    auto* add = new QPushButton(qs(localized("Добавить триггер")));
    add->setObjectName("addTrigger");
    rows->addRow(add);
    // Adding goes through the model; the new row appears once the model reports the change and
    // refresh rebuilds the list.
    connect(add, &QPushButton::clicked, this, [this] { model_.addTrigger(); });
    rows->addRow(styledLabel(ProfileEditorTexts::triggersNote(), theme, TextStyle::caption, theme.secondary,
                             QFont::Normal, 0));
    form->addStretch(1);
}

// The row's object name carries the trigger's id. Its handlers find the trigger by that id rather
// than by position, so a row stays tied to its trigger when others are removed.
QWidget* ProfileEditor::triggerRow(const TerminalTrigger& trigger) {
    auto* row = new QWidget;
    row->setObjectName(qs("trigger:" + trigger.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    std::string id = trigger.id;
    auto editTrigger = [this, id](auto change) {
        if (!syncing_) {
            model_.editTrigger(id, change);
        }
    };
    auto* enabled = new QCheckBox;
    enabled->setObjectName("triggerEnabled");
    line->addWidget(enabled);
    auto* pattern = new QLineEdit;
    pattern->setObjectName("triggerPattern");
    pattern->setPlaceholderText(qs(localized("Регулярное выражение")));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The pattern field uses the system fixed font at the form's point size.
    mono.setPointSizeF(font().pointSizeF());
    pattern->setFont(mono);
    line->addWidget(pattern, 1);
    auto* action = new QComboBox;
    action->setObjectName("triggerAction");
    fillOptions(action, ProfileEditorTexts::actionOptions());
    // Its longest choice whole, at any font size.
    action->setFixedWidth(std::max(fontScaled(140), action->sizeHint().width()));
    line->addWidget(action);
    auto* parameter = new QLineEdit;
    parameter->setObjectName("triggerParameter");
    parameter->setFixedWidth(fontScaled(120));
    line->addWidget(parameter);
    Theme theme = Theme::of(palette());
    auto* remove = symbolButton("minus.circle", 16, theme.secondary, "");
    remove->setObjectName("removeTrigger");
    line->addWidget(remove);

    connect(enabled, &QCheckBox::toggled, this,
            [editTrigger](bool on) { editTrigger([&](TerminalTrigger& t) { t.enabled = on; }); });
    connect(pattern, &QLineEdit::textEdited, this, [editTrigger](const QString& s) {
        editTrigger([&](TerminalTrigger& t) { t.pattern = s.toStdString(); });
    });
    // The value is read from the item data of this row's own combo box, captured by pointer.
    connect(action, &QComboBox::activated, this, [editTrigger, action](int i) {
        std::string value = action->itemData(i).toString().toStdString();
        editTrigger([&](TerminalTrigger& t) { t.action = value; });
    });
    connect(parameter, &QLineEdit::textEdited, this, [editTrigger](const QString& s) {
        editTrigger([&](TerminalTrigger& t) { t.parameter = s.toStdString(); });
    });
    // Removal is not guarded by syncing_, because it comes only from a click.
    connect(remove, &QToolButton::clicked, this, [this, id] { model_.removeTrigger(id); });
    return row;
}

// Compares the ids in order. The same ids mean the same rows, so typing into a row never recreates
// it or takes its focus, while any addition, removal or reordering rebuilds every row.
void ProfileEditor::rebuildTriggers() {
    std::vector<std::string> ids;
    for (const auto& t : model_.profile().triggers) {
        ids.push_back(t.id);
    }
    if (ids == shownTriggers_) {
        return;
    }
    shownTriggers_ = ids;
    clearLayout(triggers_);
    for (const auto& t : model_.profile().triggers) {
        triggers_->addWidget(triggerRow(t));
    }
}

// Sets syncing_ for the whole pass, so the edit handlers ignore every signal that the widget
// writes emit. It must be cleared at the end, or all later user edits would be dropped.
void ProfileEditor::refresh() {
    syncing_ = true;
    const TerminalProfile& p = model_.profile();
    TerminalProfiles& store = model_.store();
    setText(name_, p.name);
    // A family that is not in the list leaves the box blank, while an empty name picks the system
    // item instead.
    selectValue(font_, p.fontName, -1);
    if (p.fontName.empty()) {
        font_->setCurrentIndex(0);
    }
    fontSize_->set(ProfileEditorTexts::fontSizeLabel(p.fontSize), model_.canStepFontSize(false),
                   model_.canStepFontSize(true));
    schemeName_->setText(qs(shownName(p.scheme)));
    schemePreview_->setScheme(store.scheme(p.scheme));
    lightToggle_->setChecked(p.lightScheme.has_value());
    // The light-scheme name and preview rows are hidden along with the unchecked box, so no stale
    // light scheme shows.
    textRows_->setRowVisible(lightRow_, p.lightScheme.has_value());
    textRows_->setRowVisible(lightPreview_, p.lightScheme.has_value());
    // Name and preview are only updated while a light scheme is set; otherwise the hidden rows
    // keep their last values.
    if (p.lightScheme) {
        lightName_->setText(qs(shownName(*p.lightScheme)));
        lightPreview_->setScheme(store.scheme(*p.lightScheme));
    }
    selectValue(cursor_, p.cursor, -1);
    blink_->setChecked(p.cursorBlink);
    meta_->setChecked(p.optionAsMeta);
    scrollback_->set(ProfileEditorTexts::scrollbackLabel(p.scrollbackLines), model_.canStepScrollback(false),
                     model_.canStepScrollback(true));
    selectValue(directory_, p.directory, -1);
    startRows_->setRowVisible(path_, p.directory == "path");
    setText(path_, p.directoryPath);
    setText(command_, p.command);
    setText(badge_, p.badge);
    rebuildTriggers();
    // Rows are matched to triggers by position. This holds because rebuildTriggers has just made
    // the rows follow the trigger order; items without a widget, or past the trigger count, are
    // skipped.
    for (int i = 0; i < triggers_->count(); ++i) {
        QWidget* row = triggers_->itemAt(i)->widget();
        if (row == nullptr || size_t(i) >= p.triggers.size()) {
            continue;
        }
        const TerminalTrigger& t = p.triggers[size_t(i)];
        row->findChild<QCheckBox*>("triggerEnabled")->setChecked(t.enabled);
        setText(row->findChild<QLineEdit*>("triggerPattern"), t.pattern);
        selectValue(row->findChild<QComboBox*>("triggerAction"), t.action, -1);
        auto* parameter = row->findChild<QLineEdit*>("triggerParameter");
        setText(parameter, t.parameter);
        // The parameter's hint follows the chosen action, so changing the action updates the hint
        // on the next refresh.
        parameter->setPlaceholderText(qs(ProfileEditorTexts::parameterLabel(t.action)));
    }
    syncing_ = false;
}

} // namespace welmo
