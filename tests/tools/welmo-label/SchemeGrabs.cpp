// welmo-label schemes FOLDER and welmo-label settings FOLDER: the colour-scheme browser (over a
// terminal window, for a profile alone, searched and filtered, with nothing picked, its licence
// popover and its import failure), the pane's context menu with its scheme submenu, and the
// terminal settings window with the profile editor, light and dark.

#include "tests/tools/welmo-label/SchemeGrabs.hpp"

#include "Tovik_Welmo/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/ui/ProfileEditor.hpp"
#include "Tovik_Welmo/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/ui/SchemeBrowser.hpp"
#include "Tovik_Welmo/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/ui/TerminalSettingsWindow.hpp"
#include "Tovik_Welmo/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tools/common/Arguments.hpp"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>

namespace welmo::label {

namespace {

QPalette paletteOf(QColor window, QColor text, QColor base) {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Button}) {
        p.setColor(role, window);
    }
    p.setColor(QPalette::Base, base);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    p.setColor(QPalette::AlternateBase, base);
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(42, 110, 220));
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    }
    return p;
}

struct Look {
    const char* name;
    QPalette palette;
    bool dark;
};

const Look kLooks[] = {
    {"light", paletteOf(QColor(236, 236, 236), QColor(20, 20, 20), Qt::white), false},
    {"dark", paletteOf(QColor(40, 40, 43), QColor(245, 245, 245), QColor(30, 30, 30)), true}};

struct GrabApp {
    explicit GrabApp(double scale) {
        if (scale != 1) {
            ::setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle("Fusion");
    }
    int argc = 1;
    char name[12] = "welmo-label";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

bool write(const QImage& image, const std::string& folder, const std::string& base, const char* look,
           const cli::Streams& io) {
    QString file =
        QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(base + "-" + look + ".png"));
    if (image.isNull() || !image.save(file, "PNG")) {
        std::fprintf(io.err, "error: cannot write %s\n", file.toStdString().c_str());
        return false;
    }
    std::fprintf(io.out, "%s %dx%d\n", file.toStdString().c_str(), image.width(), image.height());
    return true;
}

bool save(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
          const cli::Streams& io) {
    settle();
    return write(widget.grab().toImage(), folder, base, look, io);
}

// A chooser that is never asked: the grabs open no dialog, except the failed import's file.
struct FixedChooser final : SchemeFileChooser {
    std::optional<std::string> file;
    std::optional<std::string> openSchemeFile(const std::string&) override { return file; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

struct Profiles {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    TerminalProfiles store{settings};
    ProfileStoreSignal signal{store};

    explicit Profiles(bool dark) {
        store.isDarkAppearance = [dark] { return dark; };
        TerminalProfile main = TerminalProfile::standard();
        main.id = "00000000-0000-0000-0000-000000000001";
        main.scheme = "Dracula";
        TerminalProfile work = main;
        work.id = "00000000-0000-0000-0000-000000000002";
        work.name = "Работа";
        work.scheme = "Solarized Dark";
        work.lightScheme = "Solarized Light";
        work.directory = "path";
        work.directoryPath = "~/src/welmo";
        work.badge = "\\(cwd)";
        work.triggers = {TerminalTrigger::added(), TerminalTrigger::added()};
        work.triggers[1].action = "send";
        work.triggers[1].pattern = "Continue\\? \\[y/N\\]";
        work.triggers[1].parameter = "y";
        work.triggers[1].enabled = false;
        store.setProfiles({main, work});
        store.setDefaultID(main.id);
        store.addRecent("Solarized Dark");
        store.addRecent("Dracula");
        store.addRecent("Welmo Dark");
    }
};

std::unique_ptr<TerminalWindowController> terminalWindow(Profiles& p) {
    auto w = std::make_unique<TerminalWindowController>(std::weak_ptr<Terminals>(), false);
    w->resize(640, 300);
    w->show();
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
    cli::Arguments a(args, {{"--scale", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    double scale = a.number("--scale", 1, 4).value_or(1);
    GrabApp app(scale);
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        std::fprintf(io.err, "error: cannot make the folder %s\n", folder.c_str());
        return 1;
    }
    for (const Look& look : kLooks) {
        QApplication::setPalette(look.palette);
        Profiles p(look.dark);
        FixedChooser chooser;
        auto terminal = terminalWindow(p);
        {
            // Over the terminal window, a library scheme picked: both panes preview it.
            auto window = browserWindow(p, chooser, terminal.get());
            window->show(std::nullopt, std::nullopt);
            window->model()->select("Tomorrow Night");
            if (!window->model()->selection() || window->model()->pickedScheme()->name != "Tomorrow Night") {
                window->model()->select(TerminalScheme::library()[40].name);
            }
            if (!save(*window->window(), folder, "schemes-browser", look.name, io) ||
                !save(*terminal, folder, "schemes-preview", look.name, io)) {
                return 1;
            }
            window->browser()->licenseButton()->click();
            settle();
            if (QWidget* pop = window->browser()->licensePopover()) {
                if (!save(*pop, folder, "schemes-license", look.name, io)) {
                    return 1;
                }
                pop->close();
            }
            window->window()->close();
            if (!save(*terminal, folder, "schemes-reverted", look.name, io)) {
                return 1;
            }
        }
        {
            // For one profile from its editor: three choices, a built-in scheme.
            auto window = browserWindow(p, chooser, nullptr);
            window->show(p.store.profiles()[1].id, TerminalProfiles::Slot::light);
            if (!save(*window->window(), folder, "schemes-profile", look.name, io)) {
                return 1;
            }
            window->model()->setQuery("solar");
            window->model()->setFilter(SchemeBrowserModel::Filter::dark);
            if (!save(*window->window(), folder, "schemes-filtered", look.name, io)) {
                return 1;
            }
            window->model()->setQuery("");
            window->model()->setFilter(SchemeBrowserModel::Filter::all);
            window->model()->select(std::nullopt);
            if (!save(*window->window(), folder, "schemes-nothing-picked", look.name, io)) {
                return 1;
            }
            chooser.file = "/proc/version";
            window->browser()->importButton()->click();
            settle();
            if (auto* box = window->window()->findChild<QMessageBox*>("schemeImportFailed")) {
                if (!save(*box, folder, "schemes-import-failed", look.name, io)) {
                    return 1;
                }
                box->accept();
            }
            window->window()->close();
        }
        {
            // The pane's context menu with the scheme submenu of a pane that has a window scheme.
            HostTerminalView* pane = terminal->views()[1];
            pane->schemeOverride = "Dracula";
            SchemeMenuActions actions;
            actions.store = &p.store;
            std::unique_ptr<QMenu> menu(paneContextMenu(*pane, actions));
            menu->popup(QPoint(0, 0));
            settle();
            if (!save(*menu, folder, "schemes-context-menu", look.name, io)) {
                return 1;
            }
            QMenu* sub = menu->findChild<QMenu*>("paneSchemeMenu");
            if (sub != nullptr) {
                sub->popup(QPoint(0, 0));
                settle();
                if (!save(*sub, folder, "schemes-submenu", look.name, io)) {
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
    cli::Arguments a(args, {{"--scale", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    double scale = a.number("--scale", 1, 4).value_or(1);
    GrabApp app(scale);
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        std::fprintf(io.err, "error: cannot make the folder %s\n", folder.c_str());
        return 1;
    }
    for (const Look& look : kLooks) {
        QApplication::setPalette(look.palette);
        Profiles p(look.dark);
        FixedChooser chooser;
        TerminalSettingsWindow::Services s;
        s.store = &p.signal;
        s.settings = &p.settings;
        s.settingsServices.hotkeyChoices = [] {
            return std::vector<HotkeyChoiceItem>{{"none", "Нет"},
                                                 {"optSpace", "⌥ Пробел"},
                                                 {"ctrlGrave", "⌃ `"},
                                                 {"optGrave", "⌥ `"},
                                                 {"cmdF12", "⌘ F12"}};
        };
        s.settingsServices.integrationEnabled = [] { return true; };
        s.view.chooser = &chooser;
        TerminalSettingsWindow window(s);
        window.show();
        if (!save(*window.window(), folder, "settings", look.name, io)) {
            return 1;
        }
        // The second profile: a light scheme, a start folder, a badge and two triggers; the whole form.
        window.view()->model().select(p.store.profiles()[1].id);
        window.view()->model().setHotkey("optSpace");
        settle();
        if (!save(*window.window(), folder, "settings-work", look.name, io)) {
            return 1;
        }
        if (auto* scroll = window.view()->editor()->findChild<QScrollArea*>()) {
            QWidget* form = scroll->widget();
            form->resize(form->width(), form->sizeHint().height());
            if (!save(*form, folder, "settings-editor", look.name, io)) {
                return 1;
            }
        }
        window.view()->model().select(std::nullopt);
        settle();
        if (!save(*window.window(), folder, "settings-no-profile", look.name, io)) {
            return 1;
        }
        window.view()->model().setImportError(true);
        settle();
        if (auto* box = window.window()->findChild<QMessageBox*>("settingsImportFailed")) {
            if (!save(*box, folder, "settings-import-failed", look.name, io)) {
                return 1;
            }
            box->accept();
        }
    }
    return 0;
}

} // namespace welmo::label
