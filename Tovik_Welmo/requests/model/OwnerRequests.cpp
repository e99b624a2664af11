#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "core/ai/QuitPlan.hpp"
#include "core/ai/Simulators.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/DiskVolumes.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Sound.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace welmo {

namespace {

constexpr double kScanBudget = 300;
constexpr int kScanDepth = 3;

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i ? separator : "") + parts[i];
    }
    return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

Scheduler::Duration millis(double seconds) {
    return std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(seconds));
}

} // namespace

RequestServices RequestServices::application(std::function<int64_t()> lowDiskGB,
                                             std::function<void(const std::string&)> log) {
    RequestServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.lowDiskGB = std::move(lowDiskGB);
    s.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    s.scanForAI = [](const WelmoStore::ScanRequest& r) {
        std::optional<DiskUsage::Volume> volume;
        if (r.volumePath) {
            for (const auto& v : DiskUsage::volumes()) {
                if (v.path == *r.volumePath) {
                    volume = v;
                    break;
                }
            }
        }
        DiskUsage::Access access;
        access.fullDiskAccess = DiskUsage::hasFullDiskAccess();
        access.userFolders = WelmoStore::userFoldersAllowed();
        DiskUsage::Progress progress;
        auto report = DiskUsage::scan(r.path, volume, access, progress, DiskUsage::homePath(), kScanBudget);
        return Compact::jsonText(Compact::diskUsage(report, kScanDepth), false);
    };
    s.loadFailures = [] { return Uninstall::loadFailures(); };
    s.waitForExit = [](int32_t pid, double seconds) { return QuitWatch::waitForExit(pid, seconds); };
    s.isAlive = [](int32_t pid) { return QuitWatch::isAlive(pid); };
    s.shutDownSimulators = [](bool force) -> std::pair<bool, std::string> {
        if (!force) {
            return Simulators::shutdownAll(90);
        }
        auto [killed, left] = Simulators::killProcesses(10);
        std::string line = "killed " + std::to_string(killed) + " simulator processes";
        if (left >= 1) {
            line += ", " + std::to_string(left) + " left";
        }
        return {left == 0, line};
    };
    s.sparedPids = [] {
        std::vector<std::string> ours;
        if (auto self = platform::processInfo()->commandLine(int32_t(::getpid()));
            self && !self->path.empty()) {
            ours.push_back(self->path);
        }
        if (auto tool = platform::auxiliaryExecutable("tovwelmo")) {
            ours.push_back(*tool);
        }
        return sweepExempt(int32_t(::getpid()), ours);
    };
    s.watchFolders = [](const std::string& root, const std::vector<std::string>& folders) {
        return platform::watchFolders(root, folders);
    };
    s.bundleProcesses = [spared = s.sparedPids](const std::string& bundlePath) {
        std::vector<int32_t> pids;
        if (!bundleMaySweep(bundlePath, DiskUsage::homePath())) {
            return pids;
        }
        auto exempt = spared();
        for (int32_t pid : Uninstall::runningPids(bundlePath)) {
            if (!exempt.count(pid)) {
                pids.push_back(pid);
            }
        }
        return pids;
    };
    s.log = std::move(log);
    return s;
}

std::string failureSignature(const std::vector<Uninstall::Failure>& failures) {
    std::vector<std::string> parts;
    for (const auto& f : failures) {
        parts.push_back(f.path + (f.isRetryable() ? "+" : "-"));
    }
    std::sort(parts.begin(), parts.end());
    return joined(parts, "|");
}

bool bundleMaySweep(const std::string& bundlePath, const std::string& home) {
    static const char* const kSystem[] = {
        "/Applications",  "/Library",  "/System",    "/Users",       "/Volumes",   "/bin",
        "/boot",          "/dev",      "/etc",       "/home",        "/lib",       "/lib32",
        "/lib64",         "/libx32",   "/opt",       "/private",     "/proc",      "/root",
        "/run",           "/sbin",     "/snap",      "/srv",         "/sys",       "/tmp",
        "/usr",           "/usr/bin",  "/usr/lib",   "/usr/libexec", "/usr/local", "/usr/local/bin",
        "/usr/local/lib", "/usr/sbin", "/usr/share", "/var"};
    // A plain absolute spelling: something lies inside it exactly when it has at least one step.
    if (!platform::liesInside(bundlePath + "/x", bundlePath)) {
        return false;
    }
    std::vector<std::string> guarded(std::begin(kSystem), std::end(kSystem));
    guarded.push_back(home);
    for (const auto& folder : guarded) {
        if (bundlePath == folder || platform::liesInside(folder, bundlePath)) {
            return false;
        }
    }
    return true;
}

std::set<int32_t> sweepExempt(int32_t self, const std::vector<std::string>& executables) {
    auto info = platform::processInfo();
    std::set<int32_t> roots{self};
    if (!executables.empty()) {
        for (int32_t pid : info->allPids()) {
            auto line = info->commandLine(pid);
            if (line && contains(executables, line->path)) {
                roots.insert(pid);
            }
        }
    }
    std::set<int32_t> exempt;
    for (int32_t pid : roots) {
        for (int32_t current = pid; current >= 1 && exempt.insert(current).second;) {
            auto basics = info->basics(current);
            if (!basics) {
                break;
            }
            current = basics->ppid;
        }
    }
    return exempt;
}

OwnerRequests::OwnerRequests(RequestServices services, Scheduler& mainQueue)
    : services_(std::move(services)), mainQueue_(mainQueue), mailboxes_(services_.watchFolders),
      back_(mainQueue) {}

OwnerRequests::~OwnerRequests() = default;

void OwnerRequests::autoSuggest(const WelmoSnapshot& s) {
    if (!monitor_) {
        return;
    }
    auto volume = s.metrics.startupVolume();
    const int64_t free = volume ? volume->freeBytes : INT64_MAX;
    const int64_t limit = lowDiskLimit(services_.lowDiskGB ? services_.lowDiskGB() : 0);
    const bool diskBound =
        free < limit && s.metrics.cpu.usage < 0.85 && s.metrics.memory.pressure == "normal";
    if (s.assessment.level < LoadLevel::overloaded || diskBound) {
        overloadedSince_.reset();
        return;
    }
    const welmo::Date now = services_.now();
    if (!overloadedSince_) {
        overloadedSince_ = now;
    }
    const double overloaded = welmo::secondsBetween(*overloadedSince_, now);
    if (overloaded < kOverloadBeforeSuggestion ||
        welmo::secondsBetween(lastAutoSuggestion_, now) < kAutoSuggestionInterval) {
        return;
    }
    if (monitor_->suggestion() || !WelmoStore::pendingQuitSuggestions().empty()) {
        return;
    }
    std::vector<QuitSuggestion::Item> items;
    for (const auto& app : s.assessment.quitCandidates) {
        auto dismissed = dismissedUntil_.find(app.bundlePath);
        if (dismissed != dismissedUntil_.end() && !(dismissed->second < now)) {
            continue;
        }
        if (items.size() < kSuggestionItems) {
            items.push_back(
                {app.name, app.bundlePath, app.bundleID, app.mainPid, app.cpuPercent, app.memoryBytes});
        }
    }
    if (items.empty()) {
        return;
    }
    lastAutoSuggestion_ = now;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(overloaded));
    const auto& reasons = uiIsRussian() ? s.assessment.reasonsRu : s.assessment.reasons;
    std::string reason =
        localized("Компьютер перегружен уже ") + seconds + " с: " + joined(reasons, ", ") + ".";
    auto suggestion = QuitSuggestion::make("welmo", reason, std::move(items));
    suggestion.created = now;
    if (!WelmoStore::submitQuitSuggestion(suggestion)) {
        log("the quit suggestion could not be filed");
    }
}

void OwnerRequests::trackCalm(const WelmoSnapshot& s) {
    if (!monitor_) {
        return;
    }
    const welmo::Date now = services_.now();
    if (s.assessment.level < LoadLevel::overloaded) {
        if (!calmSince_) {
            calmSince_ = now;
        }
    } else {
        calmSince_.reset();
    }
    const auto& shown = monitor_->suggestion();
    if (!shown) {
        return;
    }
    bool calmLongEnough = shown->source == "welmo" && calmSince_ &&
                          welmo::secondsBetween(*calmSince_, now) >= kCalmBeforeExpiry;
    if (calmLongEnough || WelmoStore::hasExpired(shown->created, now, WelmoStore::kRequestLifetime)) {
        WelmoStore::expireQuitSuggestion(*shown);
        monitor_->setSuggestion(std::nullopt);
        if (panel_) {
            panel_->hide();
        }
    }
}

void OwnerRequests::quit() {
    if (!monitor_ || monitor_->suggestion()) {
        return;
    }
    const welmo::Date now = services_.now();
    for (auto& s :
         mailboxes_.pending(WelmoStore::Mailbox::suggestions, &WelmoStore::pendingQuitSuggestions)) {
        if (WelmoStore::hasExpired(s.created, now, WelmoStore::kRequestLifetime)) {
            WelmoStore::expireQuitSuggestion(s);
            continue;
        }
        monitor_->setSuggestion(s);
        if (panel_) {
            panel_->show();
        }
        platform::sound()->play("Tink");
        return;
    }
}

namespace {

// The oldest live request of a mailbox whose window is not busy with it or with another still
// pending: expired ones are answered on the way. Nothing when there is none or the window is busy.
template <class Request>
std::optional<Request> nextToShow(std::vector<Request> pending, welmo::Date now, bool (*expire)(Request),
                                  bool windowVisible, const std::optional<Request>& shown) {
    for (auto& r : pending) {
        if (WelmoStore::hasExpired(r.created, now, WelmoStore::kRequestLifetime)) {
            expire(r);
            continue;
        }
        if (windowVisible && shown && (shown->id == r.id || shown->status == "pending")) {
            return std::nullopt;
        }
        return r;
    }
    return std::nullopt;
}

} // namespace

void OwnerRequests::cleanup() {
    if (!windows_) {
        return;
    }
    if (auto r = nextToShow(
            mailboxes_.pending(WelmoStore::Mailbox::cleanups, &WelmoStore::pendingCleanupSuggestions),
            services_.now(), &WelmoStore::expireCleanupSuggestion, windows_->cleanupVisible(),
            windows_->cleanupRequest())) {
        windows_->showCleanup(*r);
        platform::sound()->play("Tink");
    }
}

void OwnerRequests::uninstall() {
    if (!windows_) {
        return;
    }
    if (auto r = nextToShow(
            mailboxes_.pending(WelmoStore::Mailbox::uninstalls, &WelmoStore::pendingUninstallSuggestions),
            services_.now(), &WelmoStore::expireUninstallSuggestion, windows_->uninstallVisible(),
            windows_->uninstallRequest())) {
        windows_->showUninstall(*r, std::nullopt, false);
        platform::sound()->play("Tink");
    }
}

void OwnerRequests::diskScan() {
    if (scanningForAI_) {
        return;
    }
    auto pending = mailboxes_.pending(WelmoStore::Mailbox::scans, &WelmoStore::pendingScanRequests);
    if (pending.empty()) {
        return;
    }
    auto r = pending.front();
    if (WelmoStore::hasExpired(r.created, services_.now(), WelmoStore::kScanLifetime)) {
        WelmoStore::expireScanRequest(r.id);
        return;
    }
    if (!services_.scanForAI || !services_.background) {
        return;
    }
    scanningForAI_ = true;
    services_.background([this, way = back_.way(), r, scan = services_.scanForAI] {
        std::string text = scan(r);
        // The answer is written even when the monitor has gone meanwhile.
        bool posted = way->post([this, way, id = r.id, text] {
            WelmoStore::answerScanRequest(id, text);
            if (way->open()) {
                scanningForAI_ = false;
            }
        });
        if (!posted) {
            WelmoStore::answerScanRequest(r.id, text);
        }
    });
}

void OwnerRequests::offer() {
    const welmo::Date now = services_.now();
    if (!windows_ || welmo::secondsBetween(leftoversChecked_, now) <= kLeftoversInterval ||
        windows_->uninstallVisible() || !windows_->offerRetry()) {
        return;
    }
    leftoversChecked_ = now;
    auto failures = services_.loadFailures ? services_.loadFailures() : std::vector<Uninstall::Failure>{};
    if (failures.empty()) {
        return;
    }
    if (!leftoversOffered_.insert(failureSignature(failures)).second) {
        return;
    }
    windows_->showUninstall(std::nullopt, std::nullopt, true);
    platform::sound()->play("Tink");
}

std::unique_ptr<platform::RunningApp>
OwnerRequests::findRunning(int32_t pid, const std::string& bundlePath,
                           const std::optional<std::string>& bundleID) const {
    // A request may name any folder as the bundle: the same guard as the forced sweep, so that a
    // bundle of "/usr" or the home folder reaches none of the owner's other programs.
    if (!bundleMaySweep(bundlePath, DiskUsage::homePath())) {
        log("not quitting anything inside " + bundlePath + ": it is no program's bundle");
        return nullptr;
    }
    const auto spared = services_.sparedPids ? services_.sparedPids() : std::set<int32_t>{};
    auto apps = platform::apps();
    auto usable = [&](int32_t candidate) -> std::unique_ptr<platform::RunningApp> {
        if (spared.count(candidate)) {
            log("not quitting pid " + std::to_string(candidate) + ": this program runs under it");
            return nullptr;
        }
        return apps->find(candidate, bundlePath);
    };
    if (pid >= 1) {
        if (auto app = usable(pid)) {
            return app;
        }
    }
    if (bundleID && Sampler::bundleIdentifier(bundlePath) == bundleID) {
        for (int32_t other : apps->pidsInside(bundlePath)) {
            if (auto app = usable(other)) {
                return app;
            }
        }
    }
    return nullptr;
}

void OwnerRequests::quitApp(const QuitSuggestion::Item& item) {
    if (!monitor_) {
        return;
    }
    std::string detail = monitor_->suggestion() ? monitor_->suggestion()->reason : "";
    auto app = findRunning(item.mainPid, item.bundlePath, item.bundleID);
    if (app) {
        app->terminate();
    } else if (item.mainPid >= 1) {
        log("not quitting pid " + std::to_string(item.mainPid) +
            ": it is not a process of this user running from " + item.bundlePath);
    }
    append("owner", "quit_app", item.mainPid, item.name, detail);
    monitor_->rereadActions();
    if (!Simulators::isSimulatorApp(item.bundlePath)) {
        if (app) {
            watchQuit({item.name, item.bundlePath, item.bundleID, app->pid(), detail});
        }
    } else {
        shutDownSimulators(false, item.name);
    }
    settleItem(item, true);
}

void OwnerRequests::settleItem(const QuitSuggestion::Item& item, bool quit) {
    if (!monitor_ || !monitor_->suggestion()) {
        return;
    }
    QuitSuggestion s = *monitor_->suggestion();
    if (quit) {
        s.quit.push_back(item.name);
    } else {
        s.kept.push_back(item.name);
        append("owner", "declined", item.mainPid, item.name, s.reason);
    }
    monitor_->setSuggestion(s);
    if (s.quit.size() + s.kept.size() >= s.items.size()) {
        finishSuggestion(std::move(s));
    }
}

void OwnerRequests::keepItem(const QuitSuggestion::Item& item) {
    dismissedUntil_[item.bundlePath] = services_.now() + millis(kDismissSeconds);
    settleItem(item, false);
}

void OwnerRequests::notNow() {
    if (!monitor_ || !monitor_->suggestion()) {
        return;
    }
    QuitSuggestion s = *monitor_->suggestion();
    std::set<std::string> settled(s.quit.begin(), s.quit.end());
    settled.insert(s.kept.begin(), s.kept.end());
    const welmo::Date until = services_.now() + millis(kDismissSeconds);
    for (const auto& item : s.items) {
        if (!settled.count(item.name)) {
            // Against the names settled before: a program named twice is put off in both bundles.
            s.kept.push_back(item.name);
            dismissedUntil_[item.bundlePath] = until;
        }
    }
    finishSuggestion(std::move(s));
}

void OwnerRequests::finishSuggestion(QuitSuggestion s) {
    s.status = "answered";
    s.answeredAt = services_.now();
    WelmoStore::answerQuitSuggestion(s);
    monitor_->setSuggestion(std::nullopt);
    if (panel_) {
        panel_->hide();
    }
    monitor_->rereadActions();
    quit();
}

void OwnerRequests::quitRunningApp(const std::string& name, const std::string& bundlePath,
                                   const std::optional<std::string>& bundleID, int32_t pid,
                                   const std::string& detail, bool force) {
    if (!monitor_) {
        return;
    }
    auto app = findRunning(pid, bundlePath, bundleID);
    if (app) {
        force ? app->forceTerminate() : app->terminate();
    } else if (pid >= 1) {
        log("not quitting pid " + std::to_string(pid) + ": it is not a process of this user running from " +
            bundlePath);
    }
    if (force) {
        killBundleProcessesLater(bundlePath);
    }
    append("owner", "quit_app", pid, name, force ? "force · " + detail : detail);
    monitor_->rereadActions();
    if (!force && !Simulators::isSimulatorApp(bundlePath) && app) {
        watchQuit({name, bundlePath, bundleID, app->pid(), detail});
    }
    if (force) {
        monitor_->setIgnoredQuit(std::nullopt);
    }
    if (Simulators::isSimulatorApp(bundlePath)) {
        shutDownSimulators(force, name);
    }
}

void OwnerRequests::forceQuitApp() {
    if (!monitor_ || !monitor_->ignoredQuit()) {
        return;
    }
    MonitorCore::IgnoredQuit q = *monitor_->ignoredQuit();
    if (auto app = findRunning(q.pid, q.bundlePath, q.bundleID)) {
        app->forceTerminate();
    } else if (q.pid >= 1) {
        log("not forcing pid " + std::to_string(q.pid) + ": it is not a process of this user running from " +
            q.bundlePath);
    }
    killBundleProcessesLater(q.bundlePath);
    append("owner", "quit_app", q.pid, q.name, "force · " + q.detail);
    monitor_->rereadActions();
    monitor_->setIgnoredQuit(std::nullopt);
    if (Simulators::isSimulatorApp(q.bundlePath)) {
        shutDownSimulators(true, q.name);
    }
}

void OwnerRequests::keepIgnored() {
    if (monitor_) {
        monitor_->setIgnoredQuit(std::nullopt);
    }
}

void OwnerRequests::watchQuit(MonitorCore::IgnoredQuit record) {
    if (record.pid < 1 || !services_.background || !services_.waitForExit) {
        return;
    }
    services_.background([this, way = back_.way(), record, wait = services_.waitForExit] {
        if (wait(record.pid, kQuitWatchSeconds)) {
            return;
        }
        way->post([this, way, record] {
            if (way->open()) {
                quitIgnored(record);
            }
        });
    });
}

void OwnerRequests::quitIgnored(MonitorCore::IgnoredQuit record) {
    platform::sound()->beep();
    append("welmo", "quit_ignored", record.pid, record.name, record.detail);
    monitor_->rereadActions();
    monitor_->setIgnoredQuit(record);
    watchIgnoredQuit(std::move(record));
}

void OwnerRequests::watchIgnoredQuit(MonitorCore::IgnoredQuit record) {
    mainQueue_.after(millis(services_.ignoredPoll), [this, way = back_.way(), record] {
        if (!way->open() || monitor_->ignoredQuit() != record) {
            return; // cleared or replaced meanwhile: nothing left to watch for
        }
        if (services_.isAlive && services_.isAlive(record.pid)) {
            watchIgnoredQuit(record);
            return;
        }
        monitor_->setIgnoredQuit(std::nullopt);
    });
}

void OwnerRequests::killBundleProcessesLater(const std::string& bundlePath) {
    if (!services_.bundleProcesses || !services_.background) {
        return;
    }
    auto background = services_.background;
    mainQueue_.after(millis(kBundleKillDelay), [background, bundlePath, find = services_.bundleProcesses] {
        background([bundlePath, find] {
            auto apps = platform::apps();
            for (int32_t pid : find(bundlePath)) {
                if (auto app = apps->find(pid, bundlePath)) {
                    app->forceTerminate();
                }
            }
        });
    });
}

void OwnerRequests::shutDownSimulators(bool force, const std::string& name) {
    if (!services_.shutDownSimulators || !services_.background) {
        return;
    }
    services_.background([this, way = back_.way(), force, name, shut = services_.shutDownSimulators] {
        auto [done, line] = shut(force);
        way->post([this, way, done = done, line = line, name] {
            if (!way->open()) {
                return;
            }
            if (!done) {
                platform::sound()->beep();
            }
            append("owner", "simulators_shutdown", 0, name, line);
            monitor_->rereadActions();
            monitor_->sample();
        });
    });
}

void OwnerRequests::append(const std::string& actor, const std::string& kind, int32_t pid,
                           const std::string& name, const std::string& detail) {
    WelmoStore::appendAction({services_.now(), actor, kind, pid, name, detail});
}

void OwnerRequests::log(const std::string& line) const {
    if (services_.log) {
        services_.log(line);
    }
}

} // namespace welmo
