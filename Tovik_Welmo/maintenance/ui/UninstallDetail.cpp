// The selected program's part of the uninstall window: its name, path and size, quitting it
// while it runs, and its leftovers to choose from.

#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallViewParts.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace welmo {

namespace T = UninstallWindowTexts;
using namespace uninstall_parts;

// Builds the Close and Force Quit pair for a running program. `small` picks the caption font used
// in the detail, or the callout font used in list rows. Each lambda copies the App, so a button
// still acts on the right program after the model's lists change.
QWidget* UninstallView::quitControls(const Uninstall::App& app, bool small) {
    auto* box = new QWidget;
    box->setObjectName("quitControls");
    auto* l = line(box, 8);
    // While the program's path is in the model's quitting set, a spinner takes the place of both
    // buttons, so no second quit can be asked for.
    if (model_.quitting().count(app.path)) {
        l->addWidget(new SmallSpinner(theme_.secondary));
        return box;
    }
    auto* polite = new QPushButton(qtext(T::closeTitle()));
    polite->setObjectName("quitApp");
    polite->setToolTip(qtext(T::closeTooltip()));
    auto* force = new QPushButton(qtext(T::forceTitle()));
    force->setObjectName("forceQuitApp");
    force->setToolTip(qtext(T::forceTooltip()));
    ink(force, theme_.color(Tint::red));
    for (auto* b : {polite, force}) {
        b->setFont(Theme::font(small ? TextStyle::caption : TextStyle::callout));
        l->addWidget(b);
    }
    connect(polite, &QPushButton::clicked, this, [this, app] { model_.quit(app, false); });
    connect(force, &QPushButton::clicked, this, [this, app] { model_.quit(app, true); });
    return box;
}

// The detail is rebuilt only when its key changes. The key joins, with tab and newline separators,
// every value the built widgets show. The force-quit choice and the chosen leftovers are left out
// of the key, so toggling them updates the running note, the checkbox and the leftover checks
// below without a rebuild.
void UninstallView::syncDetail() {
    const auto& selected = model_.selected();
    if (!selected) {
        // An empty detailKey_ means nothing is shown, so the detail is cleared only once when the
        // selection goes away. The pointers into the old content are dropped together with it.
        if (!detailKey_.empty()) {
            detailKey_.clear();
            runningNote_ = nullptr;
            forceQuit_ = nullptr;
            replaceIn(detail_, nullptr);
        }
        return;
    }
    const auto& app = *selected;
    std::string key = flag(theme_.dark) + app.path + "\t" + app.name + "\t" + bytesKey(app.bytes) + "\t" +
                      flag(app.running) + flag(model_.findingLeftovers()) +
                      flag(model_.quitting().count(app.path)) + flag(model_.failed()) +
                      flag(model_.running()) + "\n";
    for (const auto& l : model_.leftovers()) {
        key += l.path + "\t" + l.folder + "\t" + bytesKey(l.bytes) + flag(l.byName) + "\n";
    }
    // On a rebuild, runningNote_ and forceQuit_ start out null, and they are set again only if the
    // new content contains them.
    if (key != detailKey_) {
        detailKey_ = key;
        runningNote_ = nullptr;
        forceQuit_ = nullptr;
        auto* content = new QWidget;
        auto* column = stack(content, 6);

        auto* head = new QWidget;
        auto* headLine = line(head);
        auto* name = styledLabel(app.name, theme_, TextStyle::headline, theme_.primary);
        name->setObjectName("detailName");
        headLine->addWidget(name);
        headLine->addStretch(1);
        auto* size = styledLabel(T::programSize(app.bytes), theme_, TextStyle::callout, theme_.secondary);
        size->setObjectName("detailSize");
        headLine->addWidget(size);
        column->addWidget(head);
        column->addWidget(elidedLabel(app.path, theme_, TextStyle::caption2, theme_.secondary, kInner));

        // The note is created empty; its text depends on the force-quit choice and is set after
        // the rebuild, on every sync.
        if (app.running) {
            runningNote_ =
                styledLabel("", theme_, TextStyle::caption, theme_.color(Tint::orange), QFont::Normal, 0);
            runningNote_->setObjectName("runningNote");
            column->addWidget(runningNote_);
            auto* quitRow = new QWidget;
            auto* quitLine = line(quitRow, 8);
            quitLine->addWidget(
                styledLabel(T::quitNowPrompt(), theme_, TextStyle::caption, theme_.secondary));
            quitLine->addWidget(quitControls(app, true));
            quitLine->addStretch(1);
            column->addWidget(quitRow);
        }
        if (T::showsForceQuitCheckbox(app, model_.failed())) {
            forceQuit_ = new QCheckBox(qtext(T::forceQuitCheckbox()));
            forceQuit_->setObjectName("forceQuit");
            forceQuit_->setFont(Theme::font(TextStyle::caption));
            // A click by the user goes to the model. The setChecked call below runs under a
            // QSignalBlocker, so the model's own value is not sent back to it.
            connect(forceQuit_, &QCheckBox::toggled, this, [this](bool on) { model_.setForceQuit(on); });
            column->addWidget(forceQuit_);
        }
        // Three cases, in this order: a search still running shows a spinner, an empty result
        // shows a note, and otherwise the leftovers are listed.
        if (model_.findingLeftovers()) {
            auto* finding = new QWidget;
            finding->setObjectName("findingLeftovers");
            auto* findingLine = line(finding, 8);
            findingLine->addWidget(new SmallSpinner(theme_.secondary));
            findingLine->addWidget(
                styledLabel(T::findingLeftovers(), theme_, TextStyle::callout, theme_.primary));
            findingLine->addStretch(1);
            column->addWidget(finding);
        } else if (model_.leftovers().empty()) {
            auto* none = styledLabel(T::noLeftovers(), theme_, TextStyle::caption, theme_.secondary);
            none->setObjectName("noLeftovers");
            column->addWidget(none);
        } else {
            column->addWidget(
                styledLabel(T::leftoversHeading(), theme_, TextStyle::caption, theme_.secondary));
            auto* rows = new QWidget;
            auto* rowStack = stack(rows, 4);
            for (const auto& l : model_.leftovers()) {
                rowStack->addWidget(leftoverRow(l));
            }
            rowStack->addStretch(1);
            // The list's height comes from the number of leftovers; when there are more than fit,
            // the list scrolls.
            auto* area = scrollList(rows, T::leftoverListHeight(model_.leftovers().size()));
            area->setObjectName("leftoverList");
            column->addWidget(area);
        }
        replaceIn(detail_, content);
    }
    // These updates run on every sync, whether or not the content was rebuilt.
    if (runningNote_) {
        runningNote_->setText(qtext(T::runningNote(model_.forceQuit())));
    }
    if (forceQuit_) {
        QSignalBlocker quiet(forceQuit_);
        forceQuit_->setChecked(model_.forceQuit());
        // While a removal runs, the choice cannot be changed.
        forceQuit_->setEnabled(!model_.running());
    }
    // The checks are synced every time, because the chosen set is not part of the key.
    syncLeftoverChecks();
}

// One leftover as a checkable row. The path is stored as the box's "path" property so that
// syncLeftoverChecks can find it in the model's chosen set.
QWidget* UninstallView::leftoverRow(const Uninstall::Leftover& l) {
    auto* box = new QCheckBox;
    box->setObjectName("leftoverCheck");
    box->setProperty("path", qtext(l.path));
    auto* row = new CheckRow(box);
    row->setObjectName("leftoverRow");
    row->setToolTip(plainTip(l.path));
    row->setMinimumHeight(fontScaled(T::kRowHeight - 4));
    auto* layout = line(row, 6, QMargins(0, 0, 6, 0));
    layout->addWidget(box);
    auto* texts = new QWidget;
    auto* column = stack(texts, 0);
    column->addWidget(
        elidedLabel(T::lastComponent(l.path), theme_, TextStyle::body, theme_.primary, kInner - 140));
    auto* folder =
        styledLabel(T::leftoverFolderLine(l), theme_, TextStyle::caption2, theme_.ink(Ink::secondary));
    // Only the orange case recolours the folder line; any other tint keeps the secondary ink.
    if (T::leftoverFolderTint(l) == Tint::orange) {
        ink(folder, theme_.color(Tint::orange));
    }
    folder->setObjectName("leftoverFolder");
    column->addWidget(folder);
    layout->addWidget(texts);
    layout->addStretch(1);
    auto* size = styledLabel(T::leftoverSize(l), theme_, TextStyle::caption, theme_.secondary);
    size->setObjectName("leftoverSize");
    layout->addWidget(size);
    // The lambda copies the path, so it stays valid after the leftovers list in the model changes.
    connect(box, &QCheckBox::toggled, this, [this, path = l.path](bool on) { model_.setChosen(path, on); });
    return row;
}

// findChildren searches the whole detail, so it returns every leftover box, or none when no
// leftovers are shown. The blocker keeps setChecked from calling setChosen.
void UninstallView::syncLeftoverChecks() {
    for (auto* box : detail_->findChildren<QCheckBox*>("leftoverCheck")) {
        QSignalBlocker quiet(box);
        // The QString property is turned back into the std::string form that the chosen set holds.
        box->setChecked(model_.chosen().count(box->property("path").toString().toStdString()) > 0);
        box->setEnabled(!model_.running());
    }
}

} // namespace welmo
