// The terminal settings window and the profile editor on an X server of the test's own (offscreen
// without one): one window however often it is asked for, the profile buttons, the steppers'
// limits, the editor's rows that come and go, a scheme stored by the browser showing up at once,
// the import failure, and every value still there after a restart over the real settings file.
#include "Tovik_Welmo/schemes/ui/ProfileEditor.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/maintenance2/XDisplay.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using test::app;
using test::eventually;

// Stands in for the file dialogs. Opening returns whatever path a test puts in open, and saving is
// always cancelled.
struct Chooser final : SchemeFileChooser {
    std::optional<std::string> open;
    std::optional<std::string> openSchemeFile(const std::string&) override { return open; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

// The application's pieces over one settings file; a new Desktop over the same file is a restart.
struct Desktop {
    // Only defaults is set in the initializer list. Settings, store and signal follow in
    // declaration order, each built over the one before it. The window is made last, in the body,
    // once all of them exist. The lambdas capture this, so a Desktop is only ever used where it
    // was built.
    explicit Desktop(const std::string& file) : defaults(file) {
        TerminalSettingsWindow::Services s;
        s.store = &signal;
        s.settings = &settings;
        // The three choices come in this order, so index 1 of the hotkey picker is "optSpace" and
        // index 2 is "cmdF12". The restart tests rely on both.
        s.settingsServices.hotkeyChoices = [] {
            return std::vector<HotkeyChoiceItem>{
                {"none", "Нет"}, {"optSpace", "Alt+Пробел"}, {"cmdF12", "Ctrl+Shift+F12"}};
        };
        s.settingsServices.registerHotkey = [this] { ++registered; };
        // Secure input is written to the settings, so it survives a restart through the file.
        // Integration, below, lives only in this object, and a restarted Desktop must be told it
        // by hand.
        s.settingsServices.setSecureInput = [this](bool on) {
            settings.setBoolean(SettingsKeys::terminalSecureInput, on);
        };
        s.settingsServices.integrationEnabled = [this] { return integration; };
        s.settingsServices.setIntegrationEnabled = [this](bool on) { integration = on; };
        s.view.chooser = &chooser;
        // Records each request to open the scheme browser, with the profile id and the dark or
        // light slot, instead of opening anything.
        s.view.browse = [this](const std::string& id, TerminalProfiles::Slot slot) {
            browsed.emplace_back(id, slot);
        };
        window = std::make_unique<TerminalSettingsWindow>(s);
    }

    TerminalSettingsView& view() { return *window->view(); }
    ProfileEditor& editor() { return *view().editor(); }
    template <class T> T* find(const char* name) { return window->window()->findChild<T*>(name); }
    // Reduces each list row to its name label's text, with " *" added when the row carries a
    // default marker. A sole default profile reads "Обычный *".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int i = 0; i < view().profileList()->count(); ++i) {
            QWidget* row = view().profileList()->itemWidget(view().profileList()->item(i));
            std::string text = row->findChild<QLabel*>("profileRowName")->text().toStdString();
            if (row->findChild<QLabel*>("profileRowDefault") != nullptr) {
                text += " *";
            }
            out.push_back(text);
        }
        return out;
    }

    // These members are declared in the order they depend on one another. Window comes last, so it
    // is destroyed first, while the store and signal it points at still exist.
    platform::QtUserDefaults defaults;
    Settings settings{defaults};
    TerminalProfiles store{settings};
    ProfileStoreSignal signal{store};
    Chooser chooser;
    // Counts the hotkey registrations made through the services.
    int registered = 0;
    bool integration = true;
    std::vector<std::pair<std::string, TerminalProfiles::Slot>> browsed;
    std::unique_ptr<TerminalSettingsWindow> window;
};

class SettingsWindow : public ::testing::Test {
  protected:
    // app() runs before any widget of the test is built.
    void SetUp() override { app(); }
    platform::fake::TempDir tmp;
    // Each test gets a fresh temporary settings file, and every Desktop of one test shares it.
    std::string file = tmp / "TovikWelmo.conf";
};

TEST_F(SettingsWindow, OneWindowThatSelectsTheDefaultProfileAndKeepsItsState) {
    Desktop d(file);
    d.window->show();
    // Showing may finish after show() returns, so the test polls until the window is visible.
    ASSERT_TRUE(eventually([&] { return d.window->window()->isVisible(); }));
    QWidget* first = d.window->window();
    EXPECT_EQ(first->windowTitle(), "Настройки терминала");
    EXPECT_EQ(d.rows(), std::vector<std::string>{"Обычный *"});
    ASSERT_NE(d.view().editor(), nullptr);
    // With one profile that is also the default, there is nothing to remove and nothing to make
    // default.
    EXPECT_FALSE(d.view().removeButton()->isEnabled());
    EXPECT_FALSE(d.view().defaultButton()->isEnabled());
    // Clearing the selection drops the editor and shows the "noProfileSelected" placeholder
    // instead.
    d.view().model().select(std::nullopt);
    EXPECT_EQ(d.view().editor(), nullptr);
    EXPECT_TRUE(d.find<QLabel>("noProfileSelected")->isVisible());
    first->close();
    // Asking again after closing reuses the same top-level widget rather than making a second one.
    d.window->show();
    EXPECT_EQ(d.window->window(), first);
    EXPECT_EQ(d.view().model().selection(), d.store.defaultID()); // selected again as it shows
}

TEST_F(SettingsWindow, DuplicatingAndRemovingTheDefaultFollowTheRules) {
    Desktop d(file);
    d.window->show();
    // Each duplicate appends " (копия)" to the name it copies and becomes the current row. So the
    // second copy is named after the first copy and sits at row 2.
    d.view().duplicateButton()->click();
    d.view().duplicateButton()->click();
    EXPECT_EQ(d.rows(),
              (std::vector<std::string>{"Обычный *", "Обычный (копия)", "Обычный (копия) (копия)"}));
    EXPECT_EQ(d.view().profileList()->currentRow(), 2);
    EXPECT_EQ(d.editor().model().profile().name, "Обычный (копия) (копия)");
    EXPECT_TRUE(d.view().removeButton()->isEnabled());
    d.view().profileList()->setCurrentRow(0);
    d.view().removeButton()->click(); // the default goes: the first of the rest is the default
    EXPECT_EQ(d.rows(), (std::vector<std::string>{"Обычный (копия) *", "Обычный (копия) (копия)"}));
    EXPECT_EQ(d.view().profileList()->currentRow(), 0);
    // With more than one profile, the selected non-default row can be made the default, and the
    // marker moves to it.
    d.view().profileList()->setCurrentRow(1);
    d.view().defaultButton()->click();
    EXPECT_EQ(d.rows(), (std::vector<std::string>{"Обычный (копия)", "Обычный (копия) (копия) *"}));
    // A new profile is appended at the end of the list.
    d.view().addButton()->click();
    EXPECT_EQ(d.rows().back(), "Новый профиль");
}

TEST_F(SettingsWindow, TheSteppersStopAtTheirLimits) {
    Desktop d(file);
    d.window->show();
    auto* size = d.find<Stepper>("fontSizeStepper");
    ASSERT_NE(size, nullptr);
    // The label shows the default profile's font size, 13, before any click.
    EXPECT_EQ(size->label()->text().toStdString(), "Размер: 13");
    // Both loops stop as soon as the button disables, so they don't depend on the step size. Their
    // bounds only guard against a button that never disables.
    for (int i = 0; i < 30 && size->up()->isEnabled(); ++i) {
        size->up()->click();
    }
    EXPECT_EQ(d.store.defaultProfile().fontSize, 36);
    EXPECT_FALSE(size->up()->isEnabled());
    EXPECT_EQ(size->label()->text().toStdString(), "Размер: 36");
    for (int i = 0; i < 40 && size->down()->isEnabled(); ++i) {
        size->down()->click();
    }
    EXPECT_EQ(d.store.defaultProfile().fontSize, 8);
    auto* lines = d.find<Stepper>("scrollbackStepper");
    lines->up()->click();
    EXPECT_EQ(d.store.defaultProfile().scrollbackLines, 11000);
    EXPECT_EQ(lines->label()->text().toStdString(), "Строк прокрутки: 11\u00a0000");
    for (int i = 0; i < 300 && lines->up()->isEnabled(); ++i) {
        lines->up()->click();
    }
    EXPECT_EQ(d.store.defaultProfile().scrollbackLines, 200000);
}

TEST_F(SettingsWindow, TheEditorsRowsFollowItsSwitchesAndTheBrowsersChoice) {
    Desktop d(file);
    d.window->show();
    auto* name = d.find<QLineEdit>("profileName");
    // The test replaces the text and emits textEdited itself, so the editor's edit handler runs
    // and the new name reaches the list row at once.
    name->setFocus();
    name->selectAll();
    name->insert("Работа");
    emit name->textEdited(name->text());
    EXPECT_EQ(d.rows(), std::vector<std::string>{"Работа *"});

    auto* light = d.find<QCheckBox>("lightSchemeToggle");
    // The light scheme row stays hidden until the toggle is on. Turning it on stores "Welmo Light"
    // as the profile's light scheme.
    EXPECT_TRUE(d.find<QWidget>("lightSchemeRow")->isHidden());
    light->click();
    EXPECT_FALSE(d.find<QWidget>("lightSchemeRow")->isHidden());
    EXPECT_EQ(d.find<QLabel>("profileLightSchemeName")->text().toStdString(), "Welmo Light");
    EXPECT_EQ(d.store.defaultProfile().lightScheme, "Welmo Light");
    // Both choose buttons hand off to the browse callback in the order clicked, each with its own
    // slot.
    d.find<QPushButton>("chooseScheme")->click();
    d.find<QPushButton>("chooseLightScheme")->click();
    ASSERT_EQ(d.browsed.size(), 2u);
    EXPECT_EQ(d.browsed[0].second, TerminalProfiles::Slot::dark);
    EXPECT_EQ(d.browsed[1].second, TerminalProfiles::Slot::light);

    // What the browser stores shows in the open editor at once.
    d.store.setScheme("Solarized Dark", d.store.defaultID(), TerminalProfiles::Slot::dark);
    // The scheme stored straight into the store shows in the editor's label and preview without
    // the profile being selected again.
    EXPECT_EQ(d.find<QLabel>("profileSchemeName")->text().toStdString(), "Solarized Dark");
    auto* preview = d.find<SchemePreview>("schemePreview");
    EXPECT_EQ(preview->scheme().name, "Solarized Dark");

    auto* directory = d.find<QComboBox>("profileDirectory");
    // setCurrentIndex alone doesn't emit activated, which QComboBox sends only for a user's
    // choice. So the test emits it to run the editor's handler. Index 2 shows the path field.
    directory->setCurrentIndex(2);
    emit directory->activated(2);
    EXPECT_FALSE(d.find<QLineEdit>("profilePath")->isHidden());
    EXPECT_EQ(d.find<QLineEdit>("profilePath")->placeholderText().toStdString(), "~/Developer");

    // A new trigger row starts with the placeholder "Сообщение". Choosing action index 3 stores
    // "send" and changes the placeholder to "Текст".
    d.find<QPushButton>("addTrigger")->click();
    auto* parameter = d.find<QLineEdit>("triggerParameter");
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->placeholderText().toStdString(), "Сообщение");
    auto* action = d.find<QComboBox>("triggerAction");
    action->setCurrentIndex(3);
    emit action->activated(3);
    EXPECT_EQ(d.store.defaultProfile().triggers[0].action, "send");
    EXPECT_EQ(d.find<QLineEdit>("triggerParameter")->placeholderText().toStdString(), "Текст");
    // Removing the only trigger leaves the profile's trigger list empty.
    d.find<QToolButton>("removeTrigger")->click();
    EXPECT_TRUE(d.store.defaultProfile().triggers.empty());
}

TEST_F(SettingsWindow, NamesThatLookLikeMarkupShowAsWritten) {
    Desktop d(file);
    // The profile is changed in the store before the window is shown, so the list row and editor
    // are built from the changed names.
    TerminalProfile p = d.store.defaultProfile();
    p.name = "<b>Bold</b>";
    p.scheme = "<i>gone</i>";
    d.store.update(p);
    d.window->show();
    QWidget* row = d.view().profileList()->itemWidget(d.view().profileList()->item(0));
    auto* name = row->findChild<QLabel*>("profileRowName");
    EXPECT_EQ(name->text().toStdString(), "<b>Bold</b>");
    // Plain text format keeps the tags as characters rather than rendering them as bold or italic.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.find<QLabel>("profileSchemeName")->textFormat(), Qt::PlainText);
    // A name no scheme has shows the swatch of the first built-in scheme.
    EXPECT_EQ(d.find<SchemePreview>("schemePreview")->scheme().name, "Welmo Dark");
}

TEST_F(SettingsWindow, AnUnreadableSchemeFileShowsTheAlert) {
    Desktop d(file);
    d.window->show();
    // The chooser hands back a path in the temp folder that is never created, so reading it fails.
    d.chooser.open = tmp / "missing.itermcolors";
    d.find<QPushButton>("importScheme")->click();
    QMessageBox* box = nullptr;
    // The alert may appear after the click returns, so the test polls for the named message box.
    ASSERT_TRUE(eventually([&] {
        box = d.window->window()->findChild<QMessageBox*>("settingsImportFailed");
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->text().toStdString(), "Не удалось прочитать файл схемы");
    // A failed import leaves the default profile's scheme as it was.
    EXPECT_EQ(d.store.defaultProfile().scheme, "Welmo Dark");
    box->button(QMessageBox::Ok)->click();
    // Dismissing the alert clears the model's import error.
    ASSERT_TRUE(eventually([&] { return !d.view().model().importError(); }));
}

TEST_F(SettingsWindow, EverythingIsThereAfterARestart) {
    {
        // The first Desktop lives only in this block and is destroyed at its end. The next Desktop
        // over the same file is the restart.
        Desktop d(file);
        d.window->show();
        // Duplicating selects the copy, so the default button, the font size and the cursor blink
        // below all apply to the copy.
        d.view().duplicateButton()->click();
        d.view().defaultButton()->click();
        d.find<Stepper>("fontSizeStepper")->up()->click();
        d.find<QCheckBox>("profileCursorBlink")->click();
        d.find<QPushButton>("addTrigger")->click();
        // Index 2 is "cmdF12". Activated is emitted by hand, as for any combo box, and choosing
        // registers the hotkey once.
        d.view().hotkeyPicker()->setCurrentIndex(2);
        emit d.view().hotkeyPicker()->activated(2);
        EXPECT_EQ(d.registered, 1);
        d.view().secureToggle()->click();
        d.view().integrationToggle()->click();
        EXPECT_FALSE(d.integration);
    }
    Desktop again(file);
    // Integration is kept only in the Desktop, not the file. So before its window shows, the
    // restarted one is told the state the first left behind.
    again.integration = false;
    again.window->show();
    EXPECT_EQ(again.rows(), (std::vector<std::string>{"Обычный", "Обычный (копия) *"}));
    // The editor opens on the default profile, which is now the copy.
    EXPECT_EQ(again.editor().model().profile().name, "Обычный (копия)");
    // One click took the copy's font size from 13 to 14.
    EXPECT_EQ(again.find<Stepper>("fontSizeStepper")->label()->text().toStdString(), "Размер: 14");
    EXPECT_FALSE(again.find<QCheckBox>("profileCursorBlink")->isChecked());
    EXPECT_EQ(again.store.defaultProfile().triggers.size(), 1u);
    EXPECT_EQ(again.view().hotkeyPicker()->currentData().toString().toStdString(), "cmdF12");
    EXPECT_TRUE(again.view().secureToggle()->isChecked());
    EXPECT_FALSE(again.view().integrationToggle()->isChecked());
}

TEST_F(SettingsWindow, AHandBrokenLineInTheSettingsFileLosesNothingElse) {
    {
        Desktop d(file);
        d.window->show();
        d.view().duplicateButton()->click();
        d.view().hotkeyPicker()->setCurrentIndex(1);
        emit d.view().hotkeyPicker()->activated(1);
    }
    // The owner edits the file by hand and breaks a line of it.
    std::string text = platform::readFile(file).value_or("");
    // An empty text would mean the first Desktop wrote no file, and the rest of the test would
    // prove nothing.
    ASSERT_FALSE(text.empty());
    // Appends, after the good lines, a section header without its closing bracket, a line with no
    // key, a line with an unbalanced quote, and bytes that are not valid UTF-8.
    text += "\n[broken\n=no key\nhalf\"quoted=\"\xff\xfe\n";
    ASSERT_TRUE(platform::writeFileAtomically(file, text));
    {
        Desktop d(file);
        d.window->show();
        // The default profile is selected on showing, so the stepper click below raises the
        // original profile's font size, not the copy's.
        EXPECT_EQ(d.rows(), (std::vector<std::string>{"Обычный *", "Обычный (копия)"}));
        EXPECT_EQ(d.view().hotkeyPicker()->currentData().toString().toStdString(), "optSpace");
        // A change made now is kept, and keeps the rest.
        d.find<Stepper>("fontSizeStepper")->up()->click();
    }
    Desktop again(file);
    again.window->show();
    // After a second restart, the change made after the damage is kept, along with the profiles
    // and the hotkey from before it.
    EXPECT_EQ(again.rows(), (std::vector<std::string>{"Обычный *", "Обычный (копия)"}));
    EXPECT_EQ(again.find<Stepper>("fontSizeStepper")->label()->text().toStdString(), "Размер: 14");
    EXPECT_EQ(again.view().hotkeyPicker()->currentData().toString().toStdString(), "optSpace");
}

TEST_F(SettingsWindow, HugeOrHostileNamesNeitherWidenTheWindowNorTurnItsText) {
    Desktop d(file);
    TerminalProfile p = d.store.defaultProfile();
    // Each name is 20000 characters long and carries a right-to-left override, and the profile
    // name also has an escape character. The display must keep them from widening the window and
    // must drop the control characters.
    p.name = "Work\u202E\x1b[2J" + std::string(20000, 'W');
    p.scheme = "Scheme\t\u202E" + std::string(20000, 'S');
    p.lightScheme = std::string(20000, 'L');
    d.store.update(p);
    d.window->show();
    // Processing pending events lets layout run before the sizes are read.
    QCoreApplication::processEvents();
    // Both the minimum size hint and the actual width must stay under 1500 pixels, however long
    // the names are.
    EXPECT_LT(d.window->window()->minimumSizeHint().width(), 1500);
    EXPECT_LT(d.window->window()->width(), 1500);
    for (const char* name : {"profileSchemeName", "profileLightSchemeName"}) {
        const QString shown = d.find<QLabel>(name)->text();
        EXPECT_FALSE(shown.contains(QChar(0x202E))) << name;
        EXPECT_FALSE(shown.contains('\t')) << name;
    }
    const std::string row = d.rows().front();
    // rfind from position 0 checks that the row text starts with "Work", so the name is still
    // shown from its beginning.
    EXPECT_EQ(row.rfind("Work", 0), 0u);
    EXPECT_EQ(row.find("\u202E"), std::string::npos);
    EXPECT_EQ(row.find('\x1b'), std::string::npos);
}

TEST_F(SettingsWindow, TheEditorFitsTheFirstWindowWithoutScrollingSideways) {
    Desktop d(file);
    TerminalProfile p = d.store.defaultProfile();
    // Setting a light scheme makes the light scheme row appear, and that row is what this test
    // measures.
    p.lightScheme = "Solarized Light"; // the widest row: "В светлом режиме" beside a swatch
    d.store.update(p);
    d.window->show();
    auto* scroll = d.find<QScrollArea>("profileEditorScroll");
    ASSERT_NE(scroll, nullptr);
    // Waits until the scroll area and the light scheme row are both shown, then lets layout
    // settle.
    ASSERT_TRUE(
        eventually([&] { return scroll->isVisible() && !d.find<QWidget>("lightSchemeRow")->isHidden(); }));
    QCoreApplication::processEvents();
    // As wide as the column's texts need beside the editor, never narrower than 760.
    EXPECT_GE(d.window->window()->width(), 760);
    // The window opens at exactly 560 pixels high.
    EXPECT_EQ(d.window->window()->height(), 560);
    // On failure, the message prints the editor's minimum width beside the viewport's width.
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << scroll->widget()->minimumSizeHint().width() << " in " << scroll->viewport()->width();
}

} // namespace
} // namespace welmo
