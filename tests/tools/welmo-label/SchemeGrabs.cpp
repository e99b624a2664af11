// welmo-label schemes FOLDER and welmo-label settings FOLDER: the colour-scheme browser (over a
// terminal window, for a profile alone, searched and filtered, with nothing picked, its licence
// popover and its import failure), the pane's context menu with its scheme submenu, and the
// terminal settings window with the profile editor, light and dark.

#include "tests/tools/welmo-label/SchemeGrabs.hpp"

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileEditor.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeBrowser.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"
#include "Tovik_Welmo/terminal/model/TerminalHotkey.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace welmo::label {

namespace {

// The windows' palette, with links in the selection's blue.
QPalette paletteOf(const Look& look) {
    // Starts from the look's window palette and changes only the link colour, to the same blue as
    // the selection highlight.
    QPalette p = windowPalette(look);
    p.setColor(QPalette::Link, QColor(42, 110, 220));
    return p;
}

// A chooser that is never asked: the grabs open no dialog, except the failed import's file.
struct FixedChooser final : SchemeFileChooser {
    // Returned by every open request; it stays empty until the import-failure grab sets it, so
    // earlier clicks that reach the chooser get no file.
    std::optional<std::string> file;
    std::optional<std::string> openSchemeFile(const std::string&) override { return file; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

// Two profiles over in-memory defaults; the members are declared in the order each needs the one
// before it, and C++ builds them in that order, so reordering them would hand a constructor an
// unbuilt member.
struct Profiles {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    TerminalProfiles store{settings};
    ProfileStoreSignal signal{store};

    explicit Profiles(bool dark) {
        // Answers the store's appearance question with the look's dark flag, so the scheme in
        // force matches the picture being drawn.
        store.isDarkAppearance = [dark] { return dark; };
        TerminalProfile main = TerminalProfile::standard();
        main.id = "00000000-0000-0000-0000-000000000001";
        main.scheme = "Dracula";
        // The work profile starts as a copy of the main one, so its ID must be set again to stay
        // distinct.
        TerminalProfile work = main;
        work.id = "00000000-0000-0000-0000-000000000002";
        work.name = "Работа";
        work.scheme = "Solarized Dark";
        work.lightScheme = "Solarized Light";
        work.directory = "path";
        work.directoryPath = "~/src/welmo";
        work.badge = "\\(cwd)";
        // Two added triggers, the second changed into a disabled send of y with its own pattern,
        // so the editor has two trigger rows with different settings.
        work.triggers = {TerminalTrigger::added(), TerminalTrigger::added()};
        work.triggers[1].action = "send";
        work.triggers[1].pattern = "Continue\\? \\[y/N\\]";
        work.triggers[1].parameter = "y";
        work.triggers[1].enabled = false;
        store.setProfiles({main, work});
        store.setDefaultID(main.id);
        // Three recent schemes, so the browser has recents to show.
        store.addRecent("Solarized Dark");
        store.addRecent("Dracula");
        store.addRecent("Welmo Dark");
    }
};

// A window split into two panes, the first on the main profile and the second on the work profile,
// each given its scheme in force and a short coloured prompt session.
std::unique_ptr<TerminalWindowController> terminalWindow(Profiles& p) {
    auto w = std::make_unique<TerminalWindowController>(std::weak_ptr<Terminals>(), false);
    w->resize(640, 300);
    w->show();
    // Lets the shown window lay out before its first pane is taken and split.
    settle();
    HostTerminalView* first = w->views()[0];
    HostTerminalView* second = w->split(*first, true);
    first->profileID = p.store.profiles()[0].id;
    second->profileID = p.store.profiles()[1].id;
    for (HostTerminalView* pane : w->views()) {
        TerminalProfile profile = p.store.profile(pane->profileID);
        pane->applyProfile(profile, p.store.schemeInForce(profile, pane->schemeOverride));
        pane->feed("\x1b[32mme@desk\x1b[0m:\x1b[34m~/src\x1b[0m$ ls\r\nbuild  docs  \x1b[32mrun.sh\x1b[0m\r\n"
                   "\x1b[32mme@desk\x1b[0m:\x1b[34m~/src\x1b[0m$ ");
    }
    first->setFocus();
    return w;
}

// The browser wired to the shared profile signal and chooser; over is the terminal window whose
// panes it previews, or null when it serves a profile from its editor.
std::unique_ptr<TerminalSchemeWindow> browserWindow(Profiles& p, FixedChooser& chooser,
                                                    TerminalWindowSide* over) {
    TerminalSchemeWindow::Services s;
    s.store = &p.signal;
    s.currentWindow = [over] { return over; };
    s.chooser = &chooser;
    return std::make_unique<TerminalSchemeWindow>(s);
}

} // namespace

int schemeGrabs(const cli::Args& args, const cli::Streams& io) {
    GrabArgs given = readGrabArgs(args, true);
    const std::string folder = given.folder;
    GrabApp app(given.scale);
    if (!makeFolder(folder, io)) {
        return 1;
    }
    // Every save writes one picture named from base and the look; on false each caller returns 1,
    // so later pictures are not made.
    auto save = [&](QWidget& widget, const std::string& base, const Look& look) {
        return grabPicture(widget, folder, base, look.name, io);
    };
    for (const Look& look : kLooks) {
        QApplication::setPalette(paletteOf(look));
        // Profiles, chooser and terminal are rebuilt for each look, so the dark pass does not
        // start from what the light pass clicked.
        Profiles p(look.dark);
        FixedChooser chooser;
        auto terminal = terminalWindow(p);
        {
            // Over the terminal window, a library scheme picked: both panes preview it.
            auto window = browserWindow(p, chooser, terminal.get());
            window->show(std::nullopt, std::nullopt);
            window->model()->select("Tomorrow Night");
            // If Tomorrow Night is not picked, a library entry by index is picked instead; the
            // selection check comes first, so pickedScheme is only read when something is picked.
            if (!window->model()->selection() || window->model()->pickedScheme()->name != "Tomorrow Night") {
                window->model()->select(TerminalScheme::library()[40].name);
            }
            // Grabbed while the pick is live, so the terminal shows the previewed scheme.
            if (!save(*window->window(), "schemes-browser", look) ||
                !save(*terminal, "schemes-preview", look)) {
                return 1;
            }
            window->browser()->licenseButton()->click();
            settle();
            // With no licence popover that picture is skipped rather than failed.
            if (QWidget* pop = window->browser()->licensePopover()) {
                if (!save(*pop, "schemes-license", look)) {
                    return 1;
                }
                pop->close();
            }
            // The terminal is grabbed again once the browser has closed.
            window->window()->close();
            if (!save(*terminal, "schemes-reverted", look)) {
                return 1;
            }
        }
        {
            // For one profile from its editor: three choices, a built-in scheme.
            auto window = browserWindow(p, chooser, nullptr);
            window->show(p.store.profiles()[1].id, TerminalProfiles::Slot::light);
            if (!save(*window->window(), "schemes-profile", look)) {
                return 1;
            }
            // The query and the dark filter narrow the list together; both are reset below so the
            // next grab has the full list and nothing picked.
            window->model()->setQuery("solar");
            window->model()->setFilter(SchemeBrowserModel::Filter::dark);
            if (!save(*window->window(), "schemes-filtered", look)) {
                return 1;
            }
            window->model()->setQuery("");
            window->model()->setFilter(SchemeBrowserModel::Filter::all);
            window->model()->select(std::nullopt);
            if (!save(*window->window(), "schemes-nothing-picked", look)) {
                return 1;
            }
            // From here every open request returns this file, which holds no scheme, so the import
            // fails; its message box is found by object name and skipped if it never appears.
            chooser.file = "/proc/version";
            window->browser()->importButton()->click();
            settle();
            if (auto* box = window->window()->findChild<QMessageBox*>("schemeImportFailed")) {
                if (!save(*box, "schemes-import-failed", look)) {
                    return 1;
                }
                box->accept();
            }
            window->window()->close();
        }
        {
            // The pane's context menu with the scheme submenu of a pane that has a window scheme.
            HostTerminalView* pane = terminal->views()[1];
            // A window scheme on the second pane, so its submenu has an override to show.
            pane->schemeOverride = "Dracula";
            SchemeMenuActions actions;
            actions.store = &p.store;
            // The menu is owned here; popup at the origin and settle let it lay out before the
            // grab.
            std::unique_ptr<QMenu> menu(paneContextMenu(*pane, actions));
            menu->popup(QPoint(0, 0));
            settle();
            if (!save(*menu, "schemes-context-menu", look)) {
                return 1;
            }
            // Looked up by object name among the menu's children and grabbed only when found.
            QMenu* sub = menu->findChild<QMenu*>("paneSchemeMenu");
            if (sub != nullptr) {
                sub->popup(QPoint(0, 0));
                settle();
                if (!save(*sub, "schemes-submenu", look)) {
                    return 1;
                }
                sub->hide();
            }
            menu->hide();
        }
    }
    return 0;
}

int settingsGrabs(const cli::Args& args, const cli::Streams& io) {
    GrabArgs given = readGrabArgs(args, true);
    const std::string folder = given.folder;
    GrabApp app(given.scale);
    if (!makeFolder(folder, io)) {
        return 1;
    }
    auto save = [&](QWidget& widget, const std::string& base, const Look& look) {
        return grabPicture(widget, folder, base, look.name, io);
    };
    for (const Look& look : kLooks) {
        QApplication::setPalette(paletteOf(look));
        Profiles p(look.dark);
        FixedChooser chooser;
        // The settings window shares the profiles' signal, settings and chooser; the hotkey list
        // is rebuilt from hotkeyChoices() on each call, keeping only id and title.
        TerminalSettingsWindow::Services s;
        s.store = &p.signal;
        s.settings = &p.settings;
        s.settingsServices.hotkeyChoices = [] {
            std::vector<HotkeyChoiceItem> items;
            for (const auto& choice : hotkeyChoices()) {
                items.push_back({choice.id, choice.title});
            }
            return items;
        };
        s.settingsServices.integrationEnabled = [] { return true; };
        s.view.chooser = &chooser;
        TerminalSettingsWindow window(s);
        window.show();
        if (!save(*window.window(), "settings", look)) {
            return 1;
        }
        // The second profile: a light scheme, a start folder, a badge and two triggers; the whole form.
        window.view()->model().select(p.store.profiles()[1].id);
        // Settle after selecting the work profile and a hotkey, so the window shows both before
        // the grab.
        window.view()->model().setHotkey("optSpace");
        settle();
        if (!save(*window.window(), "settings-work", look)) {
            return 1;
        }
        if (auto* scroll = window.view()->editor()->findChild<QScrollArea*>()) {
            QWidget* form = scroll->widget();
            // The form in the scroll area is stretched to its hinted height, so the grab holds the
            // whole editor, not only the part the scroll area shows.
            form->resize(form->width(), form->sizeHint().height());
            if (!save(*form, "settings-editor", look)) {
                return 1;
            }
        }
        window.view()->model().select(std::nullopt);
        settle();
        if (!save(*window.window(), "settings-no-profile", look)) {
            return 1;
        }
        // The model's import error leads to a box found by object name; when none is found that
        // picture is skipped and the look still succeeds.
        window.view()->model().setImportError(true);
        settle();
        if (auto* box = window.window()->findChild<QMessageBox*>("settingsImportFailed")) {
            if (!save(*box, "settings-import-failed", look)) {
                return 1;
            }
            box->accept();
        }
    }
    return 0;
}

} // namespace welmo::label
