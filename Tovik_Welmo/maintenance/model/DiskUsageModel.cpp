/*
 * Holds the disk-usage window's state and the work behind it. `scan` starts a background scan with
 * a fresh progress object and a repeating timer that refreshes the progress line. The result comes
 * back through `back_`'s way onto the main queue, where `finish` keeps it only if that progress is
 * still current. `count` scans one folder the same way, and `merge` splices its result into the
 * report shown. Reports are cached per volume path and reused by `select` while young. Every
 * change of a published field is reported to the observer as a bit mask. Advice actions are
 * dispatched by `std::visit`, using `Overloaded` to combine lambdas.
 */
#include "Tovik_Welmo/maintenance/model/DiskUsageModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "core/common/Numbers.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/DiskAdvice.hpp"
#include "core/disk/DiskVolumes.hpp"
#include "platform/FileManager.hpp"
#include "platform/Sound.hpp"
#include "platform/Trash.hpp"

#include <algorithm>

namespace welmo {

namespace {

// Inherits from each lambda and pulls in all their call operators, so one object can serve as a
// visitor for the `std::variant` of actions.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

// Wires the model to the disk engine, the platform and the store; the thread services are left to
// `useBackgroundThreads`.
DiskUsageServices DiskUsageServices::application() {
    DiskUsageServices s;
    s.volumes = [] { return DiskUsage::volumes(); };
    s.hasFullDiskAccess = [] { return DiskUsage::hasFullDiskAccess(); };
    s.userFoldersAllowed = [] { return WelmoStore::userFoldersAllowed(); };
    s.home = [] { return DiskUsage::homePath(); };
    s.scan = [](const std::optional<std::string>& path, const DiskUsage::Volume& volume,
                const DiskUsage::Access& access, DiskUsage::Progress& progress, const std::string& home) {
        return DiskUsage::scan(path, volume, access, progress, home, kDiskScanBudget);
    };
    useBackgroundThreads(s);
    s.now = [] { return welmo::Clock::now(); };
    s.moveToTrash = [](const std::string& path) {
        // An exception from the Trash becomes `false`, so `trash` beeps instead of letting the
        // exception out.
        try {
            platform::trash()->moveToTrash(path);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    s.reveal = [](const std::string& path) { return platform::fileManager()->reveal(path); };
    s.canOpen = [](const std::string& url) { return platform::fileManager()->canOpen(url); };
    s.open = [](const std::string& url) { return platform::fileManager()->open(url); };
    s.beep = [] { platform::sound()->beep(); };
    s.appendAction = [](const WelmoStore::Action& a) { WelmoStore::appendAction(a); };
    return s;
}

std::string_view rawValue(DiskUsageModel::Tab tab) {
    switch (tab) {
    case DiskUsageModel::Tab::advice:
        return "advice";
    case DiskUsageModel::Tab::folders:
        return "folders";
    case DiskUsageModel::Tab::files:
        return "files";
    }
    // Reached only for a value outside the enumerators; it falls back to the first tab.
    return "advice";
}

std::optional<DiskUsageModel::Tab> diskUsageTab(std::string_view raw) {
    // Inverts `rawValue` by trying each tab in turn. The comparison is exact, so "files" gives
    // `files` but "Files" gives nothing.
    for (auto tab : {DiskUsageModel::Tab::advice, DiskUsageModel::Tab::folders, DiskUsageModel::Tab::files}) {
        if (rawValue(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

bool looksLikeURL(std::string_view text) {
    auto colon = text.find(':');
    // A colon at 0 means an empty scheme. For example, "mailto:a" passes, while ":a", "1a:b" and
    // "open:a b" fail.
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) {
        return false;
    }
    for (char c : text.substr(0, colon)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    // The whole text is scanned, the scheme included. Bytes are read unsigned, so UTF-8 bytes from
    // 0x80 up pass.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

DiskUsageModel::DiskUsageModel(DiskUsageServices services, Scheduler& mainQueue)
    : services_(std::move(services)), mainQueue_(mainQueue), back_(mainQueue) {
    // The home path is read once; every scan and advice later uses this copy.
    home_ = services_.home ? services_.home() : std::string();
}

DiskUsageModel::~DiskUsageModel() {
    // A scan still under way stops at its next check; its result reaches nothing.
    progress_->cancel();
    timer_.reset();
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void DiskUsageModel::changed(unsigned what) {
    // An empty mask reaches no observer.
    if (observer_ && what) {
        observer_(what);
    }
}

void DiskUsageModel::setTab(Tab tab) {
    if (tab_ != tab) {
        tab_ = tab;
        changed(tabChanged);
    }
}

void DiskUsageModel::setFolder(const std::optional<std::string>& folder) {
    if (folder_ != folder) {
        folder_ = folder;
        changed(folderChanged);
    }
}

void DiskUsageModel::start(const std::optional<std::string>& volumePath) {
    volumes_ = services_.volumes ? services_.volumes() : std::vector<DiskUsage::Volume>{};
    changed(volumesChanged);
    // The volume is the given path, else the one shown. If that is not among the fresh volumes, it
    // becomes the first, or "/" when there are none.
    std::string candidate = volumePath.value_or(volumePath_);
    bool stands = std::any_of(volumes_.begin(), volumes_.end(),
                              [&](const DiskUsage::Volume& v) { return v.path == candidate; });
    if (!stands) {
        candidate = volumes_.empty() ? std::string("/") : volumes_.front().path;
    }
    volumePath_ = candidate;
    changed(volumePathChanged);
    select(candidate);
}

void DiskUsageModel::select(const std::string& volumePath) {
    volumePath_ = volumePath;
    folder_.reset();
    changed(volumePathChanged | folderChanged);
    auto cached = reports_.find(volumePath);
    // The cache is used only when a `now` service exists. A report 599 s old is reused; one 600 s
    // old is scanned again.
    if (cached != reports_.end() && services_.now &&
        welmo::secondsBetween(cached->second.date, services_.now()) < kDiskReportReuse) {
        report_ = cached->second;
        changed(reportChanged);
        return;
    }
    scan();
}

DiskUsage::Access DiskUsageModel::access() const {
    DiskUsage::Access a;
    a.fullDiskAccess = services_.hasFullDiskAccess && services_.hasFullDiskAccess();
    a.userFolders = services_.userFoldersAllowed && services_.userFoldersAllowed();
    a.allowed = allowed_;
    return a;
}

void DiskUsageModel::scan() {
    auto volume = std::find_if(volumes_.begin(), volumes_.end(),
                               [&](const DiskUsage::Volume& v) { return v.path == volumePath_; });
    // A path not among `volumes_` leaves all state untouched and starts nothing.
    if (volume == volumes_.end()) {
        return;
    }
    // The old progress is cancelled so its scan stops early. Its result is then dropped by
    // `finish`, because the shared pointer no longer matches `progress_`.
    progress_->cancel();
    progress_ = std::make_shared<DiskUsage::Progress>();
    scanning_ = true;
    report_.reset();
    folder_.reset();
    trashed_.clear();
    changed(scanningChanged | reportChanged | folderChanged | trashedChanged);

    auto access = this->access();
    // The timer is kept in `timer_`. Ticks are ignored once the way closes, and `finish` or the
    // destructor resets it.
    timer_ = mainQueue_.every(kDiskProgressTick, [this, way = back_.way()] {
        if (way->open()) {
            tick();
        }
    });
    if (!services_.background || !services_.scan) {
        return;
    }
    // Everything is captured by value: the volume, the access of this moment, home and the
    // progress `shared_ptr`. The background work therefore reads no model member and keeps its
    // progress alive after `progress_` is replaced.
    services_.background([this, way = back_.way(), scan = services_.scan, progress = progress_,
                          volume = *volume, access, home = home_] {
        auto report = scan(std::nullopt, volume, access, *progress, home);
        way->post([this, way, progress, path = volume.path, report = std::move(report)]() mutable {
            if (way->open()) {
                finish(progress, path, std::move(report));
            }
        });
    });
}

void DiskUsageModel::tick() {
    // The line is built from the current `progress_` counters, so after a new scan starts it shows
    // that scan's bytes and files.
    progressText_ = localized("Считаю… ") + sizeText(progress_->bytes()) + localized(", файлов: ") +
                    groupedInteger(progress_->files());
    changed(progressTextChanged);
}

void DiskUsageModel::stop() {
    progress_->cancel();
}

void DiskUsageModel::finish(const std::shared_ptr<DiskUsage::Progress>& progress,
                            const std::string& volumePath, DiskUsage::Report report) {
    if (progress != progress_) {
        return; // a newer scan has started: this one's result is dropped
    }
    scanning_ = false;
    timer_.reset();
    unsigned what = scanningChanged;
    // Every accepted result is cached under its own volume, but it is shown only if that volume is
    // still selected.
    reports_[volumePath] = report;
    if (volumePath_ == volumePath) {
        report_ = std::move(report);
        what |= reportChanged;
    }
    changed(what);
    // `onChange` runs after the observer, once per applied scan result.
    if (onChange) {
        onChange();
    }
}

void DiskUsageModel::count(const std::string& path) {
    // A count needs a report, since it scans within that report's volume.
    if (!report_) {
        return;
    }
    const DiskUsage::Volume volume = report_->volume;
    // The path stays in `allowed_`, so `access()` hands it to every later scan and count as well.
    allowed_.insert(path);
    counting_.insert(path);
    changed(countingChanged);
    auto access = this->access();
    if (!services_.background || !services_.scan) {
        return;
    }
    services_.background(
        [this, way = back_.way(), scan = services_.scan, volume, access, path, home = home_] {
            // A progress of its own: the stop button does not stop a count, the model's end does.
            DiskUsage::Progress progress;
            // The local progress is cancelled when the background threads are told to stop, which
            // is how ending the model ends a count.
            std::stop_callback ending(BackgroundThreads::stopToken(), [&progress] { progress.cancel(); });
            auto folder = scan(path, volume, access, progress, home);
            way->post([this, way, path, volumePath = volume.path, folder = std::move(folder)]() mutable {
                if (!way->open()) {
                    return;
                }
                counting_.erase(path);
                changed(countingChanged);
                // `counting_` is cleared even when the result is dropped because the report is
                // gone or shows another volume.
                if (!report_ || report_->volume.path != volumePath) {
                    return;
                }
                // Merged into the report shown now, so that two counts that overlap both stay in.
                merge(path, *report_, std::move(folder));
            });
        });
}

void DiskUsageModel::merge(const std::string& path, DiskUsage::Report copy, DiskUsage::Report folder) {
    // `copy` is a copy of the shown report. If the folder's node cannot be replaced in it, the
    // shown report and cache stay as they were.
    if (!copy.root.replace(folder.root)) {
        return;
    }
    copy.skipped.erase(std::remove_if(copy.skipped.begin(), copy.skipped.end(),
                                      [&](const DiskUsage::Node& n) { return n.path == path; }),
                       copy.skipped.end());
    // The folder's own scan tells its big files; those an earlier count of it found go.
    copy.bigFiles.erase(std::remove_if(copy.bigFiles.begin(), copy.bigFiles.end(),
                                       [&](const DiskUsage::BigFile& f) {
                                           // A path matches only at a "/" boundary. With path
                                           // "/a/b", "/a/b/c.iso" goes but "/a/bc.iso" stays.
                                           return f.path.size() > path.size() &&
                                                  f.path.compare(0, path.size(), path) == 0 &&
                                                  f.path[path.size()] == '/';
                                       }),
                        copy.bigFiles.end());
    // The folder's big files are added and sorted, and the list is cut to the 60 largest, so
    // repeated counts cannot grow it without end.
    copy.bigFiles.insert(copy.bigFiles.end(), folder.bigFiles.begin(), folder.bigFiles.end());
    DiskUsage::sortLargestFirst(copy.bigFiles);
    if (copy.bigFiles.size() > kMergedBigFiles) {
        copy.bigFiles.resize(kMergedBigFiles);
    }
    // The advice is recomputed from the merged report, capped at 30, and the cache is updated
    // along with the report shown.
    copy.advice = DiskUsage::advise(copy, home_, kMergedAdvice);
    reports_[copy.volume.path] = copy;
    report_ = std::move(copy);
    changed(reportChanged);
}

bool DiskUsageModel::canPerform(const DiskUsage::Action& action) const {
    return std::visit(Overloaded{
                          [](const DiskUsage::Actions::Nothing&) { return false; },
                          [this](const DiskUsage::Actions::Settings& s) {
                              // An address must both look like a URL and have a handler. Without a
                              // `canOpen` service, a settings action is never offered.
                              return looksLikeURL(s.url) && services_.canOpen && services_.canOpen(s.url);
                          },
                          [](const auto&) { return true; },
                      },
                      action);
}

void DiskUsageModel::perform(const DiskUsage::Action& action) {
    std::visit(Overloaded{
                   [this](const DiskUsage::Actions::Uninstall& u) {
                       // The windows are held weakly; once they are gone, the action does nothing.
                       if (auto windows = windows_.lock()) {
                           windows->openUninstall(u.path);
                       }
                   },
                   [this](const DiskUsage::Actions::Reveal& r) { reveal(r.path); },
                   [this](const DiskUsage::Actions::Settings& s) {
                       // Only an address that looks like a URL is opened, and only a failed open
                       // beeps; other text is ignored silently.
                       if (looksLikeURL(s.url) && services_.open && !services_.open(s.url) &&
                           services_.beep) {
                           services_.beep();
                       }
                   },
                   [this](const DiskUsage::Actions::Cleanup&) {
                       if (auto windows = windows_.lock()) {
                           windows->openCleanup(std::nullopt);
                       }
                   },
                   [](const DiskUsage::Actions::Nothing&) {},
               },
               action);
}

void DiskUsageModel::reveal(const std::string& path) {
    const bool shown = services_.reveal && services_.reveal(path);
    if (!shown && services_.beep) {
        services_.beep();
    }
    // The failed path is kept until a later reveal succeeds. The observer hears of it only when
    // the value actually changes.
    std::optional<std::string> failed = shown ? std::nullopt : std::optional<std::string>(path);
    if (failed != revealFailed_) {
        revealFailed_ = std::move(failed);
        changed(revealFailedChanged);
    }
}

void DiskUsageModel::trash(const DiskUsage::BigFile& file) {
    // On failure the model beeps and records nothing; on success the path joins `trashed_`, and
    // the action is logged with the file name and "size · path".
    if (!services_.moveToTrash || !services_.moveToTrash(file.path)) {
        if (services_.beep) {
            services_.beep();
        }
        return;
    }
    trashed_.insert(file.path);
    if (services_.appendAction) {
        // Without a `now` service, the log entry falls back to the clock.
        services_.appendAction({services_.now ? services_.now() : welmo::Clock::now(), "owner", "trash_file",
                                0, std::string(welmo::lastComponent(file.path)),
                                sizeText(file.bytes) + " · " + file.path});
    }
    changed(trashedChanged);
}

// Fills the published fields directly; `scanning_`, the timer and the cache are left as they are.
void DiskUsageModel::preset(DiskUsage::Report report, std::vector<DiskUsage::Volume> volumes, Tab tab) {
    volumes_ = std::move(volumes);
    volumePath_ = report.volume.path;
    report_ = std::move(report);
    tab_ = tab;
    changed(volumesChanged | volumePathChanged | reportChanged | tabChanged);
}

void DiskUsageModel::presetScanning(std::vector<DiskUsage::Volume> volumes, std::string volumePath,
                                    std::string progressText) {
    volumes_ = std::move(volumes);
    volumePath_ = std::move(volumePath);
    report_.reset();
    scanning_ = true;
    progressText_ = std::move(progressText);
    // The scanning state is set with no timer and no background work, so the given line stays
    // until something else changes it.
    changed(volumesChanged | volumePathChanged | reportChanged | scanningChanged | progressTextChanged);
}

} // namespace welmo
