// welmo-label guide FOLDER [--scale S]: the guide window on the shipped pages in each language, with
// pictures the renderer draws from the rich fixture snapshot, and the menu panel's services menu
// open (with two background sessions), light and dark.

#include "tests/tools/welmo-label/GuideGrabs.hpp"

#include "Tovik_Welmo/guide/model/GuidePages.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "Tovik_Welmo/guide/ui/HelpWindow.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/ServicesMenuButton.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "core/common/Json.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Files.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace welmo::label {

namespace {

namespace fs = std::filesystem;

// Reads the rich fixture snapshot from WELMO_FIXTURES. When the file cannot be read or does not
// decode, the pictures use a default-constructed snapshot and the command does not fail.
WelmoSnapshot rich() {
    auto text = platform::readFile(std::string(WELMO_FIXTURES) + "/snapshots/rich.json");
    auto snapshot = text ? json::decode<WelmoSnapshot>(*text) : std::nullopt;
    return snapshot.value_or(WelmoSnapshot{});
}

// A preview monitor that samples the rich snapshot on every tick, never sleeps and reads no stored
// actions, so every grab built on it shows the same figures.
std::unique_ptr<MonitorCore> previewOnRich() {
    MonitorServices services = MonitorServices::inert();
    services.sample = [] { return rich(); };
    services.sleep = [](double) {};
    services.readActions = [](size_t) { return std::vector<WelmoStore::Action>{}; };
    return MonitorCore::preview(std::move(services));
}

// The guide's pictures of a made-up machine: the rich snapshot, a few cleanable items, one idle
// program, no update.
GuideRendererParts madeUp(const platform::UserDefaults& owner) {
    GuideRendererParts p;
    // Only the address is kept, so the defaults passed in must outlive the parts. guideGrabs makes
    // sure of this by declaring the owner before the parts in each pass.
    p.owner = &owner;
    p.home = "/home/owner";
    p.monitor = [](Scheduler&) { return previewOnRich(); };
    p.cleanupItems = [] {
        Cleanup::Item npm;
        npm.id = "npm-cache";
        npm.title = "npm cache";
        npm.titleRu = "Кэш npm";
        // The sizes are bit shifts: 3 << 30 is 3 GiB. Further down, 412 << 20 is 412 MiB, and the
        // leftovers are 4, 96 and 220 MiB.
        npm.bytes = int64_t(3) << 30;
        npm.recommended = true;
        npm.paths = {"~/.npm/_cacache"};
        return std::vector<Cleanup::Item>{npm};
    };
    p.installedApps = [] {
        Uninstall::App a;
        a.name = "Sketcher";
        a.path = "/home/owner/Applications/Sketcher.AppImage";
        a.bytes = int64_t(412) << 20;
        return std::vector<Uninstall::App>{a};
    };
    p.leftovers = [](const Uninstall::App&, const std::vector<Uninstall::App>&) {
        return std::vector<Uninstall::Leftover>{
            {"/home/owner/.config/Sketcher", "config", int64_t(4) << 20, false},
            {"/home/owner/.cache/Sketcher", "cache", int64_t(96) << 20, false},
            {"/home/owner/.local/share/Sketcher", "data", int64_t(220) << 20, false}};
    };
    // The self-updater's background work is dropped, so it never acts on its own, and the version
    // it reports stays fixed.
    p.selfUpdater = [] {
        SelfUpdaterServices s;
        s.now = [] { return welmo::Clock::now(); };
        s.background = [](std::function<void()>) {};
        s.version = [] { return AppVersion{"2.0", "200"}; };
        return s;
    };
    p.updates = [](SelfUpdater&) {
        UpdatesServices s;
        // Here the work runs at once on the caller's thread. The check therefore finishes before
        // anything is drawn, with a report timed now and checked set to 4.
        s.background = [](std::function<void()> work) { work(); };
        s.check = [](const AppVersion&) {
            AppUpdates::Report r;
            r.date = welmo::Clock::now();
            r.checked = 4;
            return r;
        };
        return s;
    };
    p.chartSamples = 3;
    p.settleMilliseconds = 50;
    return p;
}

bool save(QWidget& widget, const std::string& folder, const std::string& name, const cli::Streams& io) {
    // Pending events run first, so the last change's layouts and paints are in the picture. The
    // texts are then checked under the same file name, which already carries the look.
    QCoreApplication::processEvents();
    checkTexts(widget, name);
    return writePicture(widget.grab().toImage(), folder, name, io);
}

// Panel actions whose services menu does nothing when an entry is chosen. It lists two background
// sessions: s-1 with vim in the foreground, and s-2 with no foreground set.
struct Sessions final : PanelActions {
    ServicesMenuTargets servicesMenu() const override {
        ServicesMenuTargets t;
        t.newTerminal = [] {};
        t.myMacs = [] {};
        t.remoteAccess = [] {};
        t.backgroundSessions = [] {
            TermSessionInfo a, b;
            a.id = "s-1";
            a.title = "~/src/welmo";
            a.foreground = "vim";
            b.id = "s-2";
            b.title = "build";
            return std::vector<TermSessionInfo>{a, b};
        };
        t.attachSession = [](const std::string&) {};
        return t;
    }
};

} // namespace

int guideGrabs(const cli::Args& args, const cli::Streams& io) {
    // Passing true makes readGrabArgs read --scale as well. The application is made at that scale
    // before any widget, and a folder that cannot be made ends the command with 1.
    auto given = readGrabArgs(args, true);
    const std::string folder = given.folder;
    GrabApp app(given.scale);
    if (!makeFolder(folder, io)) {
        return 1;
    }
    // The shipped pages, with pictures drawn into a copy of them.
    platform::fake::TempDir tmp;
    // The shipped pages are copied into a temporary Guide folder, so the rendered pictures go
    // beside a copy and not into the source tree. fs::copy without an error code throws if the
    // copy fails.
    const fs::path guide = fs::path(tmp.path()) / "Guide";
    fs::copy(fs::path(WELMO_FIXTURES) / ".." / ".." / "Tovik_Welmo" / "guide" / "pages", guide,
             fs::copy_options::recursive);
    // Light pictures go into pictures and dark ones into pictures-dark. Each pass builds a fresh
    // set of parts over its own empty defaults.
    for (bool dark : {false, true}) {
        const fs::path pictures = guide / (dark ? "pictures-dark" : "pictures");
        fs::create_directories(pictures);
        platform::fake::MemoryUserDefaults owner;
        auto parts = madeUp(owner);
        renderGuidePictures(pictures.string(), dark, parts);
    }
    for (bool dark : {false, true}) {
        useGuideAppearance(dark);
        const std::string look = dark ? "dark" : "light";
        for (const char* lang : GuidePages::kLanguages) {
            // Each language gives two pictures: the top of the page as guide-LANG-LOOK.png, and
            // the page scrolled to the panel anchor as guide-LANG-panel-LOOK.png.
            HelpSources sources;
            sources.folder = guide.string();
            sources.language = lang;
            HelpWindow help(sources);
            help.show(std::nullopt);
            if (!save(*help.window(), folder, std::string("guide-") + lang + "-" + look + ".png", io)) {
                return 1;
            }
            // Further down, where the pictures of the panel stand.
            help.browser()->scrollToAnchor("panel");
            if (!save(*help.window(), folder, std::string("guide-") + lang + "-panel-" + look + ".png", io)) {
                return 1;
            }
        }
        HelpSources none;
        HelpWindow missing(none);
        missing.show(std::nullopt);
        if (!save(*missing.window(), folder, "guide-missing-" + look + ".png", io)) {
            return 1;
        }

        platform::fake::MemoryUserDefaults store;
        Settings settings(store);
        Sessions actions;
        auto monitor = previewOnRich();
        // The menu panel runs on the preview monitor with the Sessions actions. It is sized to its
        // content and shown before its services button is looked up by object name.
        MenuView view(*monitor, settings, actions);
        view.adjustSize();
        view.show();
        auto* button = view.findChild<ServicesMenuButton*>("servicesMenu");
        // If the panel has no child named servicesMenu, the command ends with 1 and prints no
        // message.
        if (!button || !save(view, folder, "services-panel-" + look + ".png", io)) {
            return 1;
        }
        // The menu is filled before it opens, so the sessions from Sessions are already in it when
        // it is grabbed.
        button->fill();
        QMenu* menu = button->servicesMenu();
        menu->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        if (!save(*menu, folder, "services-menu-" + look + ".png", io)) {
            return 1;
        }
        // If the second entry has a submenu, it is opened and grabbed on its own. It is hidden
        // before its parent menu.
        QMenu* sessions = menu->actions()[1]->menu();
        if (sessions) {
            sessions->popup(QPoint(0, 0));
            QCoreApplication::processEvents();
            if (!save(*sessions, folder, "services-sessions-" + look + ".png", io)) {
                return 1;
            }
            sessions->hide();
        }
        menu->hide();
    }
    return 0;
}

} // namespace welmo::label
