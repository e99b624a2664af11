// The scheme browser window on an X server of the test's own (offscreen without one), over a real
// terminal window: searching narrows the list, opening previews the pick on every pane (their
// painted background) and Cancel gives each pane its own back, Apply stores the pick, a real scheme
// file imports and an export reads back, a file that is no scheme shows the failure, and the pane's
// context menu chooses schemes.
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeBrowser.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/Files.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/maintenance2/XDisplay.hpp"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using test::app;
using test::eventually;

// This file chooser ignores the suggested name and returns whatever the test stored in open or
// save. Each test therefore sets the path before clicking import or export.
struct Chooser final : SchemeFileChooser {
    std::optional<std::string> open;
    std::optional<std::string> save;
    std::optional<std::string> openSchemeFile(const std::string&) override { return open; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return save; }
};

TerminalProfile profileNamed(const std::string& name, const std::string& scheme) {
    TerminalProfile p = TerminalProfile::standard();
    p.id = "ID-" + name;
    p.name = name;
    p.scheme = scheme;
    p.cursorBlink = false;
    return p;
}

// The colour a pane paints in its lower right corner, away from text and cursor.
QColor groundOf(HostTerminalView& pane) {
    // Samples 3 pixels up from the bottom and 3 pixels left of the scroll bar, so the scroll bar's
    // own colour is never read. For example, with an image 340 wide and a bar 12 wide, x is 325.
    QImage image = pane.grab().toImage();
    return image.pixelColor(image.width() - pane.scrollBar()->width() - 3, image.height() - 3);
}

class Browser : public ::testing::Test {
  protected:
    // Profiles are stored before the panes exist, so the recolouring below can find each pane's
    // profile.
    void SetUp() override {
        app();
        store.setProfiles({profileNamed("Main", "Dracula"), profileNamed("Other", "Solarized Light")});
        store.setDefaultID("ID-Main");
        // Each call rebuilds the adapters from the views open right now. Pointers returned by an
        // earlier call are freed by the clear.
        store.openPanes = [this] {
            adapters.clear();
            std::vector<ProfiledPane*> out;
            // Before the controller exists, or after it is gone, no panes are reported.
            if (terminal) {
                for (HostTerminalView* v : terminal->views()) {
                    adapters.push_back(std::make_unique<Adapter>(*v));
                    out.push_back(adapters.back().get());
                }
            }
            return out;
        };
        // The controller gets an empty weak_ptr, so it has no Terminals owner.
        terminal = std::make_unique<TerminalWindowController>(std::weak_ptr<Terminals>(), false);
        terminal->resize(700, 320);
        terminal->show();
        first = terminal->views()[0];
        second = terminal->split(*first, true);
        first->profileID = "ID-Main";
        second->profileID = "ID-Other";
        // Recolouring from the store paints the Main pane in Dracula and the Other pane in
        // Solarized Light. Every test takes this as its starting point.
        for (HostTerminalView* v : terminal->views()) {
            SchemeMenus::recolour(*v, store);
        }
        // The browser takes the focused pane's scheme as its starting pick, which here is the
        // first pane's Dracula.
        first->setFocus();
        TerminalSchemeWindow::Services s;
        s.store = &signal;
        s.currentWindow = [this]() -> TerminalWindowSide* { return terminal.get(); };
        s.chooser = &chooser;
        s.settings = &settings;
        // Failures that only beep are counted here so that tests can assert on them.
        s.beep = [this] { ++beeps; };
        window = std::make_unique<TerminalSchemeWindow>(s);
    }

    // Forwards each ProfiledPane call to a HostTerminalView. It holds a reference, so it is only
    // valid while that view is alive.
    struct Adapter final : ProfiledPane {
        explicit Adapter(HostTerminalView& v) : v(v) {}
        std::optional<std::string> profileID() const override { return v.profileID; }
        std::optional<std::string> schemeOverride() const override { return v.schemeOverride; }
        void applyProfile(const TerminalProfile& p, const TerminalScheme& s) override {
            v.applyProfile(p, s);
        }
        HostTerminalView& v;
    };

    SchemeBrowser& browser() { return *window->browser(); }
    // The colour a pane is expected to paint when it shows the named scheme.
    QColor background(const std::string& scheme) { return schemeColor(store.scheme(scheme).background); }

    // Members are built in declaration order, so each one here is declared after the objects it is
    // constructed from.
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    TerminalProfiles store{settings};
    ProfileStoreSignal signal{store};
    std::vector<std::unique_ptr<Adapter>> adapters;
    std::unique_ptr<TerminalWindowController> terminal;
    HostTerminalView* first = nullptr;
    HostTerminalView* second = nullptr;
    Chooser chooser;
    int beeps = 0;
    std::unique_ptr<TerminalSchemeWindow> window;
    platform::fake::TempDir tmp;
};

TEST_F(Browser, OpeningPreviewsOnEveryPaneAndCancelRestoresEachPanesOwn) {
    ASSERT_EQ(groundOf(*first), background("Dracula"));
    ASSERT_EQ(groundOf(*second), background("Solarized Light"));
    // Opened with no profile and no slot, as from the main menu.
    window->show(std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return window->window()->isVisible(); }));
    EXPECT_EQ(window->window()->windowTitle(), "Цветовые схемы");
    // The second pane belongs to Solarized Light, yet the preview paints it in the focused pane's
    // Dracula.
    EXPECT_EQ(groundOf(*second), background("Dracula")); // the focused pane's scheme, on every pane

    // Search narrows the list as typed; a click on a row previews it.
    browser().searchField()->setText("  tomorrow NIGHT ");
    QListView* list = browser().list();
    // The list may refill after the text changes, so the test waits for it.
    ASSERT_TRUE(eventually([&] { return list->model()->rowCount() > 0; }));
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        EXPECT_TRUE(
            list->model()->index(r, 0).data().toString().contains("Tomorrow Night", Qt::CaseInsensitive));
    }
    QModelIndex row = list->model()->index(0, 0);
    std::string picked = row.data().toString().toStdString();
    // Making a row current both selects it in the model and previews it on both panes.
    list->setCurrentIndex(row);
    EXPECT_EQ(browser().model().selection(), picked);
    EXPECT_EQ(groundOf(*first), background(picked));
    EXPECT_EQ(groundOf(*second), background(picked));

    // Button 2 is the light-only filter. The dark pick drops out of the list but stays selected.
    browser().filterButtons()->button(2)->click(); // light only: the dark pick leaves the list, stays picked
    EXPECT_EQ(browser().model().filter(), SchemeBrowserModel::Filter::light);
    EXPECT_EQ(browser().model().selection(), picked);

    // Cancel hides the window and drops its model. Each pane gets back its profile's scheme, and
    // neither pane is left with a window override.
    browser().cancelButton()->click();
    ASSERT_TRUE(eventually([&] { return !window->window()->isVisible(); }));
    EXPECT_EQ(window->model(), nullptr);
    EXPECT_EQ(groundOf(*first), background("Dracula"));
    EXPECT_EQ(groundOf(*second), background("Solarized Light"));
    EXPECT_FALSE(first->schemeOverride);
    EXPECT_FALSE(second->schemeOverride);
}

TEST_F(Browser, ApplyWritesTheProfileSlotAndReopeningFromTheEditorPreviewsNothing) {
    window->show(std::nullopt, std::nullopt);
    browser().model().select("Solarized Dark");
    auto* picker = browser().choicePicker();
    // Four targets are offered for the Main profile, ranging from its "always" slot to this window
    // alone.
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->itemText(0).toStdString(), "Профиль «Main»: всегда");
    EXPECT_EQ(picker->itemText(3).toStdString(), "Только это окно");
    // Apply writes the pick into the Main profile and puts it first in the recent list. The second
    // pane falls back to its own profile.
    browser().applyButton()->click();
    ASSERT_TRUE(eventually([&] { return !window->window()->isVisible(); }));
    EXPECT_EQ(store.profile("ID-Main").scheme, "Solarized Dark");
    EXPECT_EQ(groundOf(*first), background("Solarized Dark"));
    EXPECT_EQ(groundOf(*second), background("Solarized Light")); // its own profile again
    EXPECT_EQ(store.recent().front(), "Solarized Dark");

    // Opening for a given profile and slot offers no window target, so only three choices remain.
    // A pick is then not previewed on the panes.
    window->show(std::string("ID-Other"), TerminalProfiles::Slot::always);
    EXPECT_FALSE(browser().model().hasWindow());
    EXPECT_EQ(browser().choicePicker()->count(), 3);
    browser().model().select("Dracula");
    EXPECT_EQ(groundOf(*second), background("Solarized Light"));
    window->window()->close();
}

TEST_F(Browser, ARealSchemeFileImportsAndTheExportReadsBack) {
    window->show(std::nullopt, std::nullopt);
    chooser.open = std::string(WELMO_FIXTURES) + "/schemes/Tomorrow Night Eighties.itermcolors";
    // An import selects the new scheme by its name, stores it among the imported schemes, previews
    // it and selects its row in the list.
    browser().importButton()->click();
    EXPECT_EQ(browser().model().selection(), "Tomorrow Night Eighties");
    ASSERT_EQ(store.imported().size(), 1u);
    EXPECT_EQ(groundOf(*first), background("Tomorrow Night Eighties"));
    int row = browser().rows()->rowOf("Tomorrow Night Eighties");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(browser().list()->selectionModel()->isRowSelected(row, {}));

    // Every format is written out and read back, and the background and all ansi colours must
    // survive the trip.
    for (SchemeFormat format : SchemeFormats::allCases) {
        chooser.save = tmp / ("export-" + std::string(SchemeFormats::rawValue(format)));
        browser().exportPicked(format);
        auto bytes = platform::readFile(*chooser.save);
        ASSERT_TRUE(bytes);
        auto colors = SchemeFormats::importColors(*bytes);
        ASSERT_TRUE(colors);
        EXPECT_EQ(colors->background, store.imported()[0].background);
        EXPECT_EQ(colors->ansi, store.imported()[0].ansi);
    }
    // The count of one shows that every export above succeeded without a beep.
    chooser.save = "/proc/version"; // cannot be replaced
    browser().exportPicked(SchemeFormat::kitty);
    EXPECT_EQ(beeps, 1);
    window->window()->close();
}

TEST_F(Browser, RealFilesOfEveryReadableFormatImportPickAndPreview) {
    window->show(std::nullopt, std::nullopt);
    const struct {
        const char* file;
        const char* name;
        QColor background;
    } files[] = {
        {"Tomorrow Night Eighties.itermcolors", "Tomorrow Night Eighties", QColor(0x2d, 0x2d, 0x2d)},
        {"Tomorrow Night", "Tomorrow Night", QColor(0x1d, 0x1f, 0x21)}, // Ghostty: no extension
        {"Catppuccin Mocha.conf", "Catppuccin Mocha", QColor(0x1e, 0x1e, 0x2e)},
    };
    for (const auto& f : files) {
        // The query is set to match nothing before each import. The import must clear it so the
        // new row is visible.
        browser().model().setQuery("no such scheme");
        chooser.open = std::string(WELMO_FIXTURES) + "/schemes/" + f.file;
        browser().importButton()->click();
        EXPECT_EQ(browser().model().selection(), f.name) << f.file;
        EXPECT_EQ(browser().model().query(), "") << f.file;
        EXPECT_GE(browser().rows()->rowOf(f.name), 0) << f.file;
        EXPECT_EQ(groundOf(*first), f.background) << f.file;
        EXPECT_EQ(groundOf(*second), f.background) << f.file;
    }
    // Each file adds its own imported scheme, making three.
    EXPECT_EQ(store.imported().size(), 3u);
    // A Warp theme as this program writes it comes back in too.
    chooser.save = tmp / "Round Trip.yaml";
    browser().exportPicked(SchemeFormat::warp);
    chooser.open = chooser.save;
    browser().importButton()->click();
    EXPECT_EQ(browser().model().selection(), "Round Trip");
    EXPECT_EQ(groundOf(*first), QColor(0x1e, 0x1e, 0x2e));
    window->window()->close();
    // Cancel gives each pane its own scheme back.
    EXPECT_EQ(groundOf(*first), background("Dracula"));
    EXPECT_EQ(groundOf(*second), background("Solarized Light"));
}

TEST_F(Browser, AFileThatIsNoSchemeShowsTheFailureAndChangesNothing) {
    window->show(std::nullopt, std::nullopt);
    browser().model().setQuery("solar");
    // A plain text file with no colours in it, which no format can read.
    chooser.open = tmp / "notes.txt";
    ASSERT_TRUE(platform::writeFileAtomically(*chooser.open, "no colours here\n"));
    browser().importButton()->click();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(eventually([&] {
        box = window->window()->findChild<QMessageBox*>("schemeImportFailed");
        return box != nullptr && box->isVisible();
    }));
    // The alert is found by its object name and carries a single button. The query and the
    // imported list are left as they were.
    EXPECT_EQ(box->text().toStdString(), "Не удалось прочитать файл схемы");
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(browser().model().query(), "solar");
    EXPECT_TRUE(store.imported().empty());
    box->button(QMessageBox::Ok)->click();
    // Dismissing the alert clears the model's failure flag, possibly after a delay, so the test
    // waits for it.
    ASSERT_TRUE(eventually([&] { return !browser().model().importFailed(); }));
    window->window()->close();
}

TEST_F(Browser, TheLicenceOpensInAPopoverAndALibrarySchemeShowsItsOrigin) {
    window->show(std::nullopt, std::nullopt);
    const TerminalScheme& library = TerminalScheme::library().front();
    // A library scheme's credit line shows its licence, while a built-in scheme is credited to the
    // program.
    browser().model().select(library.name);
    auto* credit = window->window()->findChild<QLabel*>("schemeCreditLine");
    ASSERT_NE(credit, nullptr);
    EXPECT_EQ(credit->text().toStdString(), "Лицензия: " + *library.license);
    browser().model().select("Dracula");
    credit = window->window()->findChild<QLabel*>("schemeCreditLine");
    ASSERT_NE(credit, nullptr);
    EXPECT_EQ(credit->text().toStdString(), "Встроенная схема Tovik Welmo");
    // With nothing picked, Apply and Export are disabled and the credit line is removed entirely.
    browser().model().select(std::nullopt);
    EXPECT_FALSE(browser().applyButton()->isEnabled());
    EXPECT_FALSE(browser().exportButton()->isEnabled());
    EXPECT_EQ(window->window()->findChild<QLabel*>("schemeCreditLine"), nullptr);
    // The licence popover may appear after the click, so the test waits for it.
    browser().licenseButton()->click();
    ASSERT_TRUE(eventually([&] { return browser().licensePopover() != nullptr; }));
    EXPECT_TRUE(browser().licensePopover()->isVisible());
    browser().licensePopover()->close();
    window->window()->close();
}

TEST_F(Browser, ShowingAgainRevertsTheOpenPreviewFirst) {
    // The second pane starts with a window-only override.
    second->schemeOverride = "Welmo Light";
    SchemeMenus::recolour(*second, store);
    window->show(std::nullopt, std::nullopt);
    browser().model().select("Solarized Dark");
    // Showing again while a preview is open first reverts that preview. The new browser then
    // records Welmo Light on the second pane and no override on the first.
    window->show(std::nullopt, std::nullopt);
    // The new browser read the restored window schemes: Cancel gives them back again.
    window->window()->close();
    EXPECT_EQ(second->schemeOverride, "Welmo Light");
    EXPECT_FALSE(first->schemeOverride);
    EXPECT_EQ(groundOf(*second), background("Welmo Light"));
}

TEST_F(Browser, ThePanesContextMenuChoosesSchemesForTheWindowOrTheProfile) {
    SchemeMenuActions actions;
    actions.store = &store;
    actions.currentWindow = [this]() -> TerminalWindowSide* { return terminal.get(); };
    actions.showSchemes = [this] { window->show(std::nullopt, std::nullopt); };
    // The shared pointer refers to this local object, so it is reset to null at the end of the
    // test.
    SchemeMenuActions::setShared(&actions);

    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), second->mapToGlobal(QPoint(20, 20)));
    // A right click focuses the clicked pane and opens its named context menu.
    QApplication::sendEvent(second, &click);
    QMenu* menu = nullptr;
    ASSERT_TRUE(eventually([&] {
        menu = second->findChild<QMenu*>("paneContextMenu");
        return menu != nullptr && menu->isVisible();
    }));
    EXPECT_EQ(terminal->focusedView(), second);
    QStringList titles;
    for (QAction* a : menu->actions()) {
        // Separators are recorded as "-" so the menu's whole layout can be compared as one string.
        titles << (a->isSeparator() ? "-" : a->text());
    }
    EXPECT_EQ(titles.join("|").toStdString(), "Скопировать|Вставить|-|Разделить по вертикали|Разделить по "
                                              "горизонтали|-|Цветовая схема|Очистить буфер|-|Закрыть панель");
    QMenu* schemes = menu->findChild<QMenu*>("paneSchemeMenu");
    ASSERT_NE(schemes, nullptr);
    QAction* dracula = nullptr;
    // The pane has no window override, so no entry is checked and no "as in profile" entry is
    // offered.
    for (QAction* a : schemes->actions()) {
        EXPECT_FALSE(a->isChecked());
        EXPECT_NE(a->text(), "Как в профиле");
        if (a->text() == "Dracula") {
            dracula = a;
        }
    }
    ASSERT_NE(dracula, nullptr);
    // Choosing a scheme from the menu writes it into the pane's profile and recolours the pane.
    dracula->trigger();
    menu->close();
    ASSERT_TRUE(eventually([&] { return second->findChild<QMenu*>("paneContextMenu") == nullptr; }));
    EXPECT_EQ(store.profile("ID-Other").scheme, "Dracula");
    EXPECT_EQ(groundOf(*second), background("Dracula"));

    // A program that asked for the mouse hears the right click; no menu.
    second->feed("\x1b[?1000h");
    QContextMenuEvent reported(QContextMenuEvent::Mouse, QPoint(20, 20), second->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(second, &reported);
    QCoreApplication::processEvents();
    EXPECT_EQ(second->findChild<QMenu*>("paneContextMenu"), nullptr);
    SchemeMenuActions::setShared(nullptr);
}

TEST_F(Browser, AHugeOrHostileSchemeNameNeitherWidensTheWindowNorTurnsItsText) {
    TerminalScheme odd = TerminalScheme::builtIn()[2];
    // The name mixes a tab, a right-to-left override mark and an escape sequence with 20000 wide
    // letters.
    odd.name = "Odd\t\u202Eeman\x1b[2J" + std::string(20000, 'W');
    store.setImported({odd});
    window->show(std::nullopt, std::nullopt);
    browser().model().select(odd.name);
    QCoreApplication::processEvents();
    EXPECT_EQ(browser().model().selection(), odd.name);
    // The window and its size hint must stay narrow despite the name's length.
    EXPECT_LT(window->window()->minimumSizeHint().width(), 1500);
    EXPECT_LT(window->window()->width(), 1500);
    auto* headline = window->window()->findChild<QLabel*>("schemeName");
    ASSERT_NE(headline, nullptr);
    EXPECT_TRUE(headline->text().startsWith("Odd"));
    // The headline keeps the start of the name but strips the direction mark and the tab.
    EXPECT_FALSE(headline->text().contains(QChar(0x202E)));
    EXPECT_FALSE(headline->text().contains('\t'));
    window->window()->close();
}

TEST_F(Browser, AnAmpersandInASchemeNameIsShownInItsMenuItem) {
    // The recent entry becomes the first item of the scheme submenu.
    store.addRecent("Black & White");
    QMenu menu;
    SchemeMenuActions actions;
    actions.store = &store;
    fillSchemeMenu(menu, SchemeMenus::schemeSubmenu(store, std::nullopt), actions);
    ASSERT_FALSE(menu.actions().isEmpty());
    // Qt reads a single "&" as the mark of a shortcut letter and drops it from the text it shows.
    EXPECT_EQ(menu.actions().front()->text().toStdString(), "Black && White");
}

} // namespace
} // namespace welmo
