// welmo-label cleanup and disk: every state of the cleanup and disk-usage windows' content, on
// fixed made-up data, light and dark, as PNG files.

#include "MaintenanceGrabs.hpp"

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/CleanupView.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageView.hpp"
#include "core/common/Numbers.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/SampleDiskReport.hpp"
#include "platform/FileManager.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <QApplication>
#include <QPainter>
#include <cstdio>

namespace welmo::label {

namespace {

// These are binary units, so 3 * GiB + 400 * MiB below comes to 3,640 MiB.
constexpr int64_t GiB = int64_t(1) << 30;
constexpr int64_t MiB = int64_t(1) << 20;

// The windows' palette: rows alternate on a shade of the panel, disabled texts are grey.
QPalette paletteOf(const Look& look) {
    // darker(105) divides the window colour's value by 1.05, and lighter(115) multiplies it by
    // 1.15. A window with lightness 128 or more gets slightly darker alternate rows, and a darker
    // one gets slightly lighter rows.
    QPalette p = basicPalette(look);
    p.setColor(QPalette::AlternateBase,
               look.window.lightness() >= 128 ? look.window.darker(105) : look.window.lighter(115));
    greyDisabledTexts(p);
    return p;
}

// Shows the widget, lets its posted events run, then grows it to what its content asks for and
// grabs it. The widget is hidden again before the file is written, and its texts are checked under
// the picture's own name.
bool grab(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
          const cli::Streams& io) {
    widget.adjustSize();
    widget.show();
    // Rows added to a shown view appear once their show has been delivered.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    // Sized again because the first adjustSize ran before the rows appeared.
    widget.adjustSize();
    // Sized as the window sizes its page, whatever room the offscreen screen has at this scale: as
    // large as its content asks.
    widget.resize(widget.size().expandedTo(widget.sizeHint()));
    // In a height-for-width layout, the height follows from the width just chosen. For example,
    // text that wraps onto more lines makes the page taller.
    if (widget.hasHeightForWidth()) {
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    }
    QCoreApplication::processEvents();
    checkTexts(widget, pictureName(base, look));
    QImage image = widget.grab().toImage();
    widget.hide();
    return writePicture(image, folder, pictureName(base, look), io);
}

// ---- cleanup

Cleanup::Item item(const char* id, const char* title, const char* titleRu, std::optional<int64_t> bytes,
                   bool recommended, const char* afterRu, std::vector<std::string> paths = {}) {
    // The English after text is always regenerated. With no paths given, the only path is
    // ~/.cache/ followed by the id, so pip-cache becomes ~/.cache/pip-cache.
    Cleanup::Item i;
    i.id = id;
    i.title = title;
    i.titleRu = titleRu;
    i.bytes = bytes;
    i.recommended = recommended;
    i.after = "regenerated";
    i.afterRu = afterRu;
    i.paths = paths.empty() ? std::vector<std::string>{"~/.cache/" + std::string(id)} : std::move(paths);
    return i;
}

// Five items in a fixed order. A 9 GiB item skipped with a reason in both languages, recommended
// caches of 3,640 MiB and 1,624 MiB, 2 GiB of installers that are not recommended with fourteen
// paths setup-1.dmg to setup-14.dmg, and logs with no size at all.
std::vector<Cleanup::Item> sampleItems() {
    std::vector<std::string> many;
    for (int i = 1; i <= 14; ++i) {
        many.push_back("~/Downloads/setup-" + std::to_string(i) + ".dmg");
    }
    auto npm = item("npm-cache", "npm cache", "Кэш npm", 3 * GiB + 400 * MiB, true,
                    "пакеты скачаются при установке");
    auto pip = item("pip-cache", "pip cache", "Кэш pip", 1 * GiB + 600 * MiB, true,
                    "пакеты скачаются при установке");
    auto installers = item("installers", "Old installers",
                           "Старые установщики (.deb, .rpm, .AppImage, .flatpakref, .snap, .run, .iso, .dmg, "
                           ".pkg, .mpkg, .xip) в Загрузках и на Рабочем столе",
                           2 * GiB, false, "уходят в Корзину", many);
    auto derived = item("xcode-derived-data", "Xcode DerivedData", "Xcode DerivedData", 9 * GiB, true,
                        "пересоберётся при следующей сборке (первая будет дольше)");
    derived.skipped = "xcodebuild is running";
    derived.skippedRu = "идёт сборка (xcodebuild)";
    auto logs = item("old-logs", "Old logs", "Старые журналы", std::nullopt, true, "больше не нужны");
    return {derived, npm, installers, pip, logs};
}

// One picture: the base name of its file and the calls that bring a fresh model into its state.
struct CleanupState {
    std::string base;
    std::function<void(CleanupModel&)> fill;
};

int cleanupGrabs(const cli::Args& args, const cli::Streams& io) {
    auto common = readGrabArgs(args, true);
    GrabApp app(common.scale);
    if (!makeFolder(common.folder, io)) {
        return 1;
    }
    // The suggestion asks for the two cache ids. The request and running states show it beside the
    // items.
    auto request = CleanupSuggestion::make("Сборка упала: на диске меньше 2 ГБ", {"npm-cache", "pip-cache"});
    auto answered = request;
    answered.status = "answered";
    answered.cleaned = {"npm-cache", "pip-cache"};
    answered.freedBytes = 5 * GiB;
    // Each state as the model reaches it, with no engine behind it: the work is never run.
    const std::vector<CleanupState> states = {
        {"cleanup-measuring", [](CleanupModel& m) { m.measure(); }},
        {"cleanup", [](CleanupModel& m) { m.preset(sampleItems(), std::nullopt); }},
        {"cleanup-request", [&](CleanupModel& m) { m.preset(sampleItems(), request); }},
        {"cleanup-running",
         [&](CleanupModel& m) {
             // Cleaning starts but never ends, because the background service below drops its
             // work. The picture therefore shows the running state.
             m.preset(sampleItems(), request);
             m.clean();
         }},
        {"cleanup-empty", [](CleanupModel& m) { m.preset({}, std::nullopt); }},
    };
    // Each look sets the application palette first. Every state then gets its own scheduler,
    // services, model and view, so nothing carries over from the state before.
    for (const auto& look : kLooks) {
        QApplication::setPalette(paletteOf(look));
        for (const auto& state : states) {
            testing_fan::FakeScheduler queue;
            CleanupServices services;
            services.now = [] { return welmo::Clock::now(); };
            // Background work is discarded and run returns an empty result, so each picture shows
            // exactly what its fill call left.
            services.background = [](std::function<void()>) {};
            services.run = [](const std::vector<std::string>&, const std::string&) {
                return Cleanup::Result{};
            };
            CleanupModel model(services, queue);
            state.fill(model);
            CleanupView view(model, {}, {});
            if (!grab(view, common.folder, state.base, look.name, io)) {
                return 1;
            }
        }
        // After a cleanup: the request answered, the result with errors, the consent given.
        {
            testing_fan::FakeScheduler queue;
            CleanupServices services;
            services.now = [] { return welmo::Clock::now(); };
            services.userFoldersAllowed = [] { return true; };
            // Here background work runs at once. Listing returns the sample items, and run reports
            // every id it is asked for as cleaned, with 5 GiB freed and three errors.
            services.background = [](std::function<void()> work) { work(); };
            services.list = [](bool) { return sampleItems(); };
            services.run = [](const std::vector<std::string>& ids, const std::string&) {
                Cleanup::Result r;
                r.cleaned = ids;
                r.freedBytes = 5 * GiB;
                r.errors = {"~/.npm/_cacache/index: permission denied", "~/.cache/pip/http: busy",
                            "~/.cache/pip/wheels: busy"};
                return r;
            };
            services.answer = [](const CleanupSuggestion&) {};
            CleanupModel model(services, queue);
            model.prepare(request);
            queue.runReady();
            model.clean();
            queue.runReady(); // the result, then the measurement after it
            queue.runReady();
            CleanupView view(model, {}, {});
            if (!grab(view, common.folder, "cleanup-done", look.name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

// ---- disk usage

DiskUsage::Volume external() {
    // A second volume at /media/owner/Backup with an exfat file system. It sits in the volume list
    // beside the sample's own volume and is the scanned volume in the incomplete state.
    return {"/media/owner/Backup", "Backup", 931 * GiB, 402 * GiB, 0, false, false, "exfat"};
}

// The sample report for that home and time, with complete cleared.
DiskUsage::Report folderReport(const std::string& home, welmo::Date now) {
    auto r = DiskUsage::sampleReport(home, now);
    r.complete = false;
    return r;
}

// Like CleanupState, except that the fill also gets the home folder so it can build paths under
// it.
struct DiskState {
    std::string base;
    std::function<void(DiskUsageModel&, const std::string& home)> fill;
};

int diskGrabs(const cli::Args& args, const cli::Streams& io) {
    auto common = readGrabArgs(args, true);
    GrabApp app(common.scale);
    if (!makeFolder(common.folder, io)) {
        return 1;
    }
    // Home and the time are read once, so every state starts from the same sample at the same
    // moment.
    const std::string home = DiskUsage::homePath();
    const auto now = welmo::Clock::now();
    auto sample = DiskUsage::sampleReport(home, now);
    // The volume list holds the sample's own volume first, then the external one.
    auto volumes = std::vector<DiskUsage::Volume>{sample.volume, external()};
    const std::vector<DiskState> states = {
        {"disk-scanning",
         [&](DiskUsageModel& m, const std::string&) {
             m.presetScanning(volumes, "/", "Считаю… 41,7 ГБ, файлов: 1\u00a0285\u00a0000");
         }},
        {"disk-advice", [&](DiskUsageModel& m,
                            const std::string&) { m.preset(sample, volumes, DiskUsageModel::Tab::advice); }},
        {"disk-advice-empty",
         [&](DiskUsageModel& m, const std::string&) {
             // A copy with its advice and recent date cleared, shown with only the sample's own
             // volume in the list.
             auto r = sample;
             r.advice.clear();
             r.recentSince.reset();
             m.preset(r, {sample.volume}, DiskUsageModel::Tab::advice);
         }},
        {"disk-folders",
         [&](DiskUsageModel& m, const std::string&) {
             m.preset(sample, volumes, DiskUsageModel::Tab::folders);
         }},
        {"disk-folders-var",
         [&](DiskUsageModel& m, const std::string&) {
             m.preset(sample, volumes, DiskUsageModel::Tab::folders);
             m.setFolder("/var");
         }},
        {"disk-folders-empty",
         [&](DiskUsageModel& m, const std::string& h) {
             m.preset(sample, volumes, DiskUsageModel::Tab::folders);
             // The folders tab at the Videos folder under home, for example /home/owner/Videos
             // when home is /home/owner.
             m.setFolder(h + "/Videos");
         }},
        {"disk-files", [&](DiskUsageModel& m,
                           const std::string&) { m.preset(sample, volumes, DiskUsageModel::Tab::files); }},
        {"disk-reveal-failed",
         [&](DiskUsageModel& m, const std::string& h) {
             // No file manager is asked in the picture: the show fails and the window says so.
             m.preset(sample, volumes, DiskUsageModel::Tab::advice);
             m.reveal(h + "/Downloads/ubuntu-24.04-desktop-amd64.iso");
         }},
        {"disk-files-none",
         [&](DiskUsageModel& m, const std::string&) {
             auto r = sample;
             r.bigFiles.clear();
             m.preset(r, volumes, DiskUsageModel::Tab::files);
         }},
        {"disk-external-incomplete",
         [&](DiskUsageModel& m, const std::string& h) {
             // The incomplete sample is moved onto the external volume, and its root path is set
             // to the volume's path so the root and the volume agree.
             auto r = folderReport(h, now);
             r.volume = external();
             r.root.path = r.volume.path;
             m.preset(r, volumes, DiskUsageModel::Tab::advice);
         }},
    };
    for (const auto& look : kLooks) {
        QApplication::setPalette(paletteOf(look));
        for (const auto& state : states) {
            testing_fan::FakeScheduler queue;
            DiskUsageServices services;
            services.home = [home] { return home; };
            services.now = [] { return welmo::Clock::now(); };
            // canOpen is the only service that reaches the system, by asking the platform's file
            // manager about the path. Home and the time are fixed.
            services.canOpen = [](const std::string& url) { return platform::fileManager()->canOpen(url); };
            DiskUsageModel model(services, queue);
            DiskUsageView view(model, {});
            // The observer is set before the fill, so every change the fill makes reaches
            // view.refresh. The view lives on this frame for as long as the model does.
            model.setObserver([&view](unsigned changes) { view.refresh(changes); });
            state.fill(model, home);
            if (state.base == "disk-folders-library") {
                // A folder being counted shows its spinner in place of the button.
                model.count(home + "/Library/Mobile Documents");
            }
            if (!grab(view, common.folder, state.base, look.name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

// Entry for the cleanup command, forwarding to the function in the unnamed namespace.
int cleanup(const cli::Args& args, const cli::Streams& io) {
    return cleanupGrabs(args, io);
}

// Entry for the disk command, forwarding in the same way.
int disk(const cli::Args& args, const cli::Streams& io) {
    return diskGrabs(args, io);
}

} // namespace welmo::label
