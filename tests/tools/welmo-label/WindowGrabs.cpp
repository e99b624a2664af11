// welmo-label uninstall FOLDER and welmo-label updates FOLDER: every state of the uninstall window,
// the updates window and the update banner, drawn from fixed sample data, light and dark.

#include "tests/tools/welmo-label/WindowGrabs.hpp"

#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesView.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "Tovik_Welmo/panel/ui/UpdateBanner.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <QMessageBox>
#include <QVBoxLayout>
#include <cstdio>
#include <utility>

namespace welmo::label {

namespace {

using Kind = Uninstall::Failure::Kind;
// A 64-bit mebibyte, so products such as 2900 * kMiB = 3,040,870,400 bytes do not overflow int.
constexpr int64_t kMiB = int64_t(1) << 20;

// Lays a widget out, shows it, checks its texts and writes its picture; it returns false when
// writing fails, and callers turn that into exit status 1. The widget is hidden again on return,
// so a caller that needs it on screen afterwards must show it again.
bool save(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
          const cli::Streams& io) {
    widget.adjustSize();
    // For widgets whose height depends on width, such as wrapped text, this gives the height that
    // fits the width adjustSize chose.
    if (widget.hasHeightForWidth()) {
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    }
    widget.show();
    // Showing polishes the widget and lets its layout settle, after which the size hint can
    // differ; that is why adjustSize runs a second time.
    QCoreApplication::processEvents();
    widget.adjustSize();
    // As large as its content asks, whatever room the offscreen screen has, as a screen with room
    // opens it.
    widget.resize(widget.size().expandedTo(widget.sizeHint()));
    // Delivers the resize to the layout, so the text check and the grab see the final geometry.
    QCoreApplication::processEvents();
    // Checked before grabbing, under the same picture name the file gets.
    checkTexts(widget, pictureName(base, look));
    QImage image = onWindowGround(widget);
    widget.hide();
    return writePicture(image, folder, pictureName(base, look), io);
}

// Services that never reach the machine: a model filled by its presets stays as it is drawn.
UninstallServices stillUninstall() {
    // Every service is stubbed: background drops the work it is given, so nothing queued ever
    // runs, and failures are neither loaded nor saved.
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.loadFailures = [] { return std::vector<Uninstall::Failure>{}; };
    s.saveFailures = [](const std::vector<Uninstall::Failure>&) {};
    // Every failure except a protected_ one can be retried; with sampleFailures(false), the first
    // entry is not retryable and the second is.
    s.retryable = [](const Uninstall::Failure& f) { return f.kind != Kind::protected_; };
    return s;
}

// Builds an app whose path and ID follow from its name; an empty bytes leaves the size unknown, as
// for Archive Helper below.
Uninstall::App sampleApp(const std::string& name, std::optional<int64_t> bytes, const std::string& version,
                         bool running = false) {
    Uninstall::App a;
    a.name = name;
    a.path = "/home/owner/Applications/" + name + ".AppImage";
    a.bundleID = "com.example." + name + ".desktop";
    a.version = version;
    a.bytes = bytes;
    a.running = running;
    return a;
}

std::vector<Uninstall::App> sampleApps() {
    // Order matters: uninstallShots takes Video Cutter as apps[1] and Sketcher as apps[2]. Tiny
    // Tool's 300 * 1024 bytes and empty version, and Archive Helper's missing size, cover the
    // small and absent cases.
    return {sampleApp("Photo Studio", 2900 * kMiB, "12.4", true),
            sampleApp("Video Cutter", 1700 * kMiB, "3.1"),
            sampleApp("Sketcher", 412 * kMiB, "3.2", true),
            sampleApp("Mail Client", 188 * kMiB, "6.0"),
            sampleApp("Notes", 24 * kMiB, "1.9"),
            sampleApp("Tiny Tool", 300 * 1024, ""),
            sampleApp("Archive Helper", std::nullopt, "0.9")};
}

std::vector<Uninstall::Leftover> sampleLeftovers(size_t count) {
    const std::string home = "/home/owner/";
    std::vector<Uninstall::Leftover> all{
        {home + ".local/share/Sketcher", "~/.local/share", 220 * kMiB, false},
        {home + ".cache/Sketcher", "~/.cache", 96 * kMiB, false},
        {home + ".var/app/com.example.Sketcher", "~/.var/app", 31 * kMiB, false},
        {home + ".config/com.example.Sketcher", "~/.config", 4096, false},
        {home + ".local/state/sketcher", "~/.local/state", 3 * kMiB, true},
        {home + ".local/share/applications/com.example.Sketcher.desktop", "applications", 4096, false},
    };
    // Keeps the first count entries, capped at six: sampleLeftovers(2) keeps the first two
    // Sketcher folders, and sampleLeftovers(9) keeps all six.
    all.resize(std::min(count, all.size()));
    return all;
}

std::vector<Uninstall::Failure> sampleFailures(bool manyKinds) {
    const std::string lib = "/home/owner/Library/";
    std::vector<Uninstall::Failure> f{
        {lib + "Group Containers/group.com.example.Sketcher", "Operation not permitted", Kind::protected_,
         "Sketcher"},
        {"/Library/Application Support/Sketcher/Helper", "Permission denied", Kind::permission, "Sketcher"},
    };
    // There are always two failures, the first of kind protected_; manyKinds adds four more (one
    // gone, one refused, two other), for six in all.
    if (manyKinds) {
        f.push_back({lib + "Caches/com.example.Sketcher/old", "gone", Kind::gone, "Sketcher"});
        f.push_back({"/Volumes/Data/Sketcher Library", "outside", Kind::refused, "Sketcher"});
        f.push_back({lib + "Logs/Sketcher", "Resource busy", Kind::other, "Sketcher"});
        f.push_back({lib + "WebKit/com.example.Sketcher", "Resource busy", Kind::other, "Sketcher"});
    }
    return f;
}

// One uninstall picture: the base of its file name, the model state to preset, and whether the
// view is made confirming, which adds a second picture named base + "-dialog".
struct UninstallShot {
    std::string base;
    std::function<void(UninstallModel&)> fill;
    bool confirming = false;
};

// The lambdas capture the sample apps and the request by value because they run later, once per
// look, after this function has returned.
std::vector<UninstallShot> uninstallShots() {
    auto apps = sampleApps();
    auto sketcher = apps[2];
    auto cutter = apps[1];
    auto request = UninstallSuggestion::make(
        "Sketcher has not been opened for months and takes 700 MB; the build needs the space.", sketcher);
    return {
        {"uninstall-list", [apps](UninstallModel& m) { m.preset(apps, std::nullopt, {}, std::nullopt); }},
        {"uninstall-empty", [](UninstallModel& m) { m.preset({}, std::nullopt, {}, std::nullopt); }},
        {"uninstall-request",
         [apps, sketcher, request](UninstallModel& m) {
             m.preset(apps, sketcher, sampleLeftovers(5), request);
         }},
        {"uninstall-search",
         [apps](UninstallModel& m) {
             m.preset(apps, std::nullopt, {}, std::nullopt);
             m.setQuery("cut");
         }},
        {"uninstall-finding",
         [apps, cutter](UninstallModel& m) {
             m.preset(apps, cutter, {}, std::nullopt);
             // Each busy shot sets one of presetBusy's positions: loading the first, finding the
             // second, removing the third and retrying the fourth; quitting instead passes the
             // running app's path in the last.
             m.presetBusy(false, true, false, false, {});
         }},
        {"uninstall-no-leftovers",
         [apps, cutter](UninstallModel& m) { m.preset(apps, cutter, {}, std::nullopt); }},
        {"uninstall-many-leftovers",
         [apps, sketcher](UninstallModel& m) { m.preset(apps, sketcher, sampleLeftovers(6), std::nullopt); }},
        {"uninstall-delete-now",
         [apps, cutter](UninstallModel& m) {
             m.preset(apps, cutter, sampleLeftovers(2), std::nullopt);
             // Same preset as uninstall-confirm below; only that shot also opens the confirmation.
             m.setDeleteNow(true);
         }},
        {"uninstall-confirm",
         [apps, cutter](UninstallModel& m) {
             m.preset(apps, cutter, sampleLeftovers(2), std::nullopt);
             m.setDeleteNow(true);
         },
         true},
        {"uninstall-quitting",
         [apps, sketcher](UninstallModel& m) {
             m.preset(apps, sketcher, sampleLeftovers(3), std::nullopt);
             m.presetBusy(false, false, false, false, {sketcher.path});
         }},
        {"uninstall-removing",
         [apps, sketcher](UninstallModel& m) {
             m.preset(apps, sketcher, sampleLeftovers(3), std::nullopt);
             m.setForceQuit(true);
             m.presetBusy(false, false, true, false, {});
         }},
        {"uninstall-loading",
         [apps, cutter](UninstallModel& m) {
             // A copy with every size cleared, so the loading picture has no sizes to show.
             auto unsized = apps;
             for (auto& a : unsized) {
                 a.bytes.reset();
             }
             m.preset(unsized, cutter, sampleLeftovers(1), std::nullopt);
             m.presetBusy(true, false, false, false, {});
         }},
        {"uninstall-not-closed",
         [apps, cutter](UninstallModel& m) {
             m.preset(apps, cutter, sampleLeftovers(2), std::nullopt);
             m.presetMessage(
                 "«Video Cutter» не закрылась. Отметьте «Закрыть принудительно» и попробуйте снова.", true);
         }},
        {"uninstall-removed",
         [apps](UninstallModel& m) {
             m.preset(apps, std::nullopt, {}, std::nullopt);
             m.presetMessage(
                 "«Video Cutter» в Корзине вместе с файлами: 2. Место (1,9 ГБ) освободится, когда "
                 "очистите Корзину.",
                 false);
         }},
        {"uninstall-failures",
         [apps](UninstallModel& m) {
             m.preset(apps, std::nullopt, {}, std::nullopt);
             m.presetFailure(
                 sampleFailures(false),
                 "«Sketcher» в Корзине вместе с файлами: 3. Место (730 МБ) освободится, когда очистите "
                 "Корзину. Не удалось удалить: 2 — ниже, что и почему.");
         }},
        {"uninstall-failures-kinds",
         [apps](UninstallModel& m) {
             m.preset(apps, std::nullopt, {}, std::nullopt);
             auto failures = sampleFailures(true);
             // Drops the protected_ failure, leaving five that stillUninstall's retryable accepts.
             failures.erase(failures.begin());
             m.presetFailure(failures,
                             "Удаление «Sketcher» не завершилось: файлы ниже остались. Их можно удалить "
                             "снова.");
             // Presets again, with the flag set to true, the message that presetFailure set; the
             // dereference requires presetFailure to have left a message.
             m.presetMessage(*m.message(), true);
         }},
        {"uninstall-retrying",
         [apps](UninstallModel& m) {
             m.preset(apps, std::nullopt, {}, std::nullopt);
             m.presetFailure(sampleFailures(false), "");
             // A failure list with an empty text and no message, flagged true, under the retrying
             // busy state.
             m.presetMessage(std::nullopt, true);
             m.presetBusy(false, false, false, true, {});
         }},
    };
}

// Kept apart from uninstallShots because uninstallGrabs matches this exact base name to make every
// failure retryable; renaming only one side loses that.
std::vector<UninstallShot> accessibleShot() {
    return {{"uninstall-failures-accessible", [](UninstallModel& m) {
                 m.preset(sampleApps(), std::nullopt, {}, std::nullopt);
                 m.presetFailure(
                     sampleFailures(false),
                     "Удаление «Sketcher» не завершилось, а доступ к оставшимся файлам теперь есть. "
                     "Нажмите «Повторить».");
             }}};
}

SelfUpdate::Release sampleRelease() {
    // The same release feeds the updater in the shots and, through sampleReport, one entry of the
    // report.
    return {"2.1", "210", "https://ravek.com/apps/welmo/TovikWelmo-2.1.tar", std::string(64, 'a')};
}

// With updates: four entries, one too-new and one failed program, and seven checked; without:
// empty lists and four checked. Both leave twelve not checked and date the report now.
AppUpdates::Report sampleReport(bool withUpdates) {
    AppUpdates::Report r;
    r.date = welmo::Clock::now();
    if (withUpdates) {
        r.updates = {
            {"Mail Client", "/Applications/Mail Client.app", "6.0", "6.2", AppUpdates::Source::appStore,
             "https://apps.apple.com/us/app/mail-client/id100?mt=12"},
            {"Sketcher", "/Applications/Sketcher.app", "3.2", "3.4", AppUpdates::Source::sparkle,
             "https://sketcher.example.com/notes/3.4.html"},
            {"Tovik Welmo", "/Applications/Tovik Welmo.app", "2.0", "2.1", AppUpdates::Source::tovik,
             "https://ravek.com/apps/welmo/", sampleRelease()},
            {"Video Cutter", "/Applications/Video Cutter.app", "3.1", "3.1.2", AppUpdates::Source::sparkle},
        };
        r.tooNew = {"Photo Studio"};
        r.failed = {"Notes"};
    }
    r.checked = withUpdates ? 7 : 4;
    r.notChecked = 12;
    return r;
}

// Reports the running version as 2.0 build 200, below sampleRelease's 2.1 and 210, and, like
// stillUninstall, drops background work.
SelfUpdaterServices stillUpdater() {
    SelfUpdaterServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.version = [] { return AppVersion{"2.0", "200"}; };
    s.bundlePath = [] { return std::string("/Applications/Tovik Welmo.app"); };
    return s;
}

struct UpdatesShot {
    std::string base;
    std::function<void(UpdatesModel&, SelfUpdater&)> fill;
};

// rechecking calls startCheck after setReport, so the model holds a report and a check under way
// at once; the installing and failed shots call setAvailable before preset.
std::vector<UpdatesShot> updatesShots() {
    return {
        {"updates-checking", [](UpdatesModel& m, SelfUpdater&) { m.startCheck(); }},
        {"updates-list",
         [](UpdatesModel& m, SelfUpdater& u) {
             m.setReport(sampleReport(true));
             u.setAvailable(sampleRelease());
         }},
        {"updates-none", [](UpdatesModel& m, SelfUpdater&) { m.setReport(sampleReport(false)); }},
        {"updates-rechecking",
         [](UpdatesModel& m, SelfUpdater& u) {
             m.setReport(sampleReport(true));
             u.setAvailable(sampleRelease());
             m.startCheck();
         }},
        {"updates-installing",
         [](UpdatesModel& m, SelfUpdater& u) {
             m.setReport(sampleReport(true));
             u.setAvailable(sampleRelease());
             u.preset(SelfUpdate::Step::verifying, std::nullopt);
         }},
        {"updates-failed",
         [](UpdatesModel& m, SelfUpdater& u) {
             m.setReport(sampleReport(true));
             u.setAvailable(sampleRelease());
             u.preset(std::nullopt, "Обновление не установлено: the signature is not Tovik Welmo's");
         }},
        {"updates-not-installed",
         [](UpdatesModel& m, SelfUpdater& u) {
             m.setReport(sampleReport(true));
             u.setAvailable(sampleRelease());
             u.preset(std::nullopt, notInstalledText());
             // Automatic updates are turned off for the not-installed picture.
             u.setAuto(false);
         }},
    };
}

// What a check finds that the window shows as it opens: nothing answered (no network), and some
// programs answered while others did not.
struct CheckedShot {
    std::string base;
    AppUpdates::Report report;
};

// failed: one program checked, and that one failed, with no updates. partial: only the first
// update, Mail Client, is kept, with three failed. long: 21 updates and 23 failed programs out of
// 60 checked.
std::vector<CheckedShot> checkedShots() {
    AppUpdates::Report failed;
    failed.date = welmo::Clock::now();
    failed.checked = 1;
    failed.notChecked = 0;
    failed.failed = {"Tovik Welmo"};
    AppUpdates::Report partial = sampleReport(true);
    partial.updates.resize(1);
    partial.failed = {"Notes", "Mail Client", "Tovik Welmo"};
    // Many times the usual report: more rows than a small screen has room for.
    AppUpdates::Report longer = sampleReport(true);
    longer.updates.clear();
    longer.failed.clear();
    for (int i = 1; i <= 21; ++i) {
        const std::string name = "Program " + std::to_string(i);
        longer.updates.push_back({name, "/Applications/" + name + ".app", "1." + std::to_string(i),
                                  "2." + std::to_string(i), AppUpdates::Source::sparkle});
    }
    for (int i = 1; i <= 23; ++i) {
        longer.failed.push_back("Silent Program " + std::to_string(i));
    }
    longer.checked = 60;
    return {{"updates-window-failed", failed},
            {"updates-window-partial", partial},
            {"updates-window-long", longer}};
}

} // namespace

// Draws every uninstall shot and then the accessible one, in each look; returns 1 at the first
// folder or picture that fails, leaving the rest undrawn, and 0 otherwise.
int uninstallGrabs(const cli::Args& args, const cli::Streams& io) {
    GrabArgs given = readGrabArgs(args, true);
    const std::string folder = given.folder;
    GrabApp app(given.scale);
    if (!makeFolder(folder, io)) {
        return 1;
    }
    auto shots = uninstallShots();
    auto accessible = accessibleShot();
    shots.insert(shots.end(), accessible.begin(), accessible.end());
    InlineExecutor queue;
    for (const auto& look : kLooks) {
        QApplication::setPalette(windowPalette(look));
        for (const auto& shot : shots) {
            // A fresh store, settings, services and model for every shot, so no state from one
            // picture reaches the next.
            platform::fake::MemoryUserDefaults store;
            Settings settings(store);
            auto services = stillUninstall();
            // Only this shot treats every failure as retryable, including the protected_ one it
            // shows.
            if (shot.base == "uninstall-failures-accessible") {
                services.retryable = [](const Uninstall::Failure&) { return true; };
            }
            UninstallModel model(services, settings, queue);
            shot.fill(model);
            // Held as the window holds it: opened as big as its content asks, and never smaller than
            // its least size.
            QWidget frame;
            // The layout and the view become children of frame, so both are deleted with it at the
            // end of the iteration.
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(0, 0, 0, 0);
            // SetMinimumSize keeps frame from shrinking below the view's least size during save's
            // resizes.
            layout->setSizeConstraint(QLayout::SetMinimumSize);
            // The callback does nothing; shot.confirming is passed through to the view.
            auto* view = new UninstallView(
                model, [] {}, shot.confirming);
            layout->addWidget(view);
            if (!save(frame, folder, shot.base, look.name, io)) {
                return 1;
            }
            // save hid frame, so it is shown again and events are run before the view is asked for
            // its confirmation box; a null box ends the run with status 1. The box is saved as
            // base + "-dialog", e.g. uninstall-confirm-dialog.
            if (shot.confirming) {
                frame.show();
                QCoreApplication::processEvents();
                auto* box = view->confirmation();
                if (!box) {
                    std::fprintf(io.err, "error: the question did not open\n");
                    return 1;
                }
                box->adjustSize();
                if (!save(*box, folder, shot.base + "-dialog", look.name, io)) {
                    return 1;
                }
                frame.hide();
            }
        }
    }
    return 0;
}

// Per look, draws the seven updatesShots in their view, the three checked windows as they open,
// and the banner; returns 1 at the first failure, and 0 otherwise.
int updatesGrabs(const cli::Args& args, const cli::Streams& io) {
    GrabArgs given = readGrabArgs(args, true);
    const std::string folder = given.folder;
    GrabApp app(given.scale);
    if (!makeFolder(folder, io)) {
        return 1;
    }
    InlineExecutor queue;
    for (const auto& look : kLooks) {
        QApplication::setPalette(windowPalette(look));
        for (const auto& shot : updatesShots()) {
            platform::fake::MemoryUserDefaults store;
            Settings settings(store);
            // The updater is built first because both the model and the view take it.
            SelfUpdater updater(stillUpdater(), settings, queue);
            UpdatesServices services;
            // Background work is dropped, so only what fill sets is shown.
            services.background = [](std::function<void()>) {};
            UpdatesModel model(updater, services, queue);
            shot.fill(model, updater);
            UpdatesView view(model, updater, [] {});
            if (!save(view, folder, shot.base, look.name, io)) {
                return 1;
            }
        }
        // The window as the application opens it, at the size it takes on this screen, once the check
        // it starts on opening has come back.
        for (const auto& shot : checkedShots()) {
            platform::fake::MemoryUserDefaults store;
            Settings settings(store);
            SelfUpdater updater(stillUpdater(), settings, queue);
            std::vector<std::function<void()>> running;
            UpdatesServices services;
            // Background work is collected instead of run, so the window's opening check runs only
            // after the window has been shown and has settled.
            services.background = [&running](std::function<void()> work) {
                running.push_back(std::move(work));
            };
            // Every check returns this shot's report, whatever version is asked.
            services.check = [report = shot.report](const AppVersion&) { return report; };
            UpdatesWindow window(updater, services, queue);
            window.show();
            settle();
            // exchange empties the list before the work runs, so each collected job runs once.
            for (auto& work : std::exchange(running, {})) {
                work();
            }
            settle();
            // grabPicture takes the window at the size it opened with, without save's resizing.
            if (!grabPicture(*window.window(), folder, shot.base, look.name, io)) {
                return 1;
            }
            window.window()->hide();
        }
        // The banner in a panel's width, with a release known.
        platform::fake::MemoryUserDefaults store;
        Settings settings(store);
        SelfUpdater updater(stillUpdater(), settings, queue);
        // The release is known to the updater before the banner is built from it.
        updater.setAvailable(sampleRelease());
        QWidget panel;
        // A width of 360 with 14-pixel margins on each side leaves the banner 332 pixels.
        panel.setFixedWidth(360);
        auto* column = new QVBoxLayout(&panel);
        column->setContentsMargins(14, 14, 14, 14);
        column->addWidget(new UpdateBanner(updater, [] {}));
        if (!save(panel, folder, "update-banner", look.name, io)) {
            return 1;
        }
    }
    return 0;
}

} // namespace welmo::label
