// Quitting what the requests name: the suggested programs, a program that does not quit, the
// simulators, and the sweep of a program's processes after it.

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"
#include "core/ai/Simulators.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Sound.hpp"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace welmo {

namespace {

Scheduler::Duration millis(double seconds) {
    // duration_cast truncates the fractional seconds toward zero when it converts them to the
    // scheduler's duration.
    return std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(seconds));
}

} // namespace

std::unique_ptr<platform::RunningApp>
OwnerRequests::findRunning(int32_t pid, const std::string& bundlePath,
                           const std::optional<std::string>& bundleID) const {
    // A request may name any folder as the bundle: the same guard as the forced sweep, so that a
    // bundle of "/usr" or the home folder reaches none of the owner's other programs.
    if (!bundleMaySweep(bundlePath, DiskUsage::homePath())) {
        log("not quitting anything inside " + bundlePath + ": it is no program's bundle");
        return nullptr;
    }
    // Without a sparedPids hook, no pid is spared.
    const auto spared = services_.sparedPids ? services_.sparedPids() : std::set<int32_t>{};
    auto apps = platform::apps();
    // A spared pid is refused outright; any other pid is looked up under the bundle path.
    auto usable = [&](int32_t candidate) -> std::unique_ptr<platform::RunningApp> {
        if (spared.count(candidate)) {
            log("not quitting pid " + std::to_string(candidate) + ": this program runs under it");
            return nullptr;
        }
        return apps->find(candidate, bundlePath);
    };
    // The pid named in the request is tried first; 0 or a negative pid skips this step.
    if (pid >= 1) {
        if (auto app = usable(pid)) {
            return app;
        }
    }
    // Other processes of the bundle are searched only when the request carries a bundle ID and it
    // still equals the identifier read from that path.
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
    // The suggestion's reason goes into the log entry as its detail.
    std::string detail = monitor_->suggestion() ? monitor_->suggestion()->reason : "";
    auto app = findRunning(item.mainPid, item.bundlePath, item.bundleID);
    if (app) {
        app->terminate();
    } else if (item.mainPid >= 1) {
        log("not quitting pid " + std::to_string(item.mainPid) +
            ": it is not a process of this user running from " + item.bundlePath);
    }
    // The quit is logged and the item settled even when nothing was terminated.
    append("owner", "quit_app", item.mainPid, item.name, detail);
    monitor_->rereadActions();
    // Simulators are shut down through shutDownSimulators; other programs are watched for exit
    // only when a process was found.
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
    // The suggestion is copied, changed and set back, so the monitor always holds a whole value.
    QuitSuggestion s = *monitor_->suggestion();
    if (quit) {
        s.quit.push_back(item.name);
    } else {
        s.kept.push_back(item.name);
        append("owner", "declined", item.mainPid, item.name, s.reason);
    }
    monitor_->setSuggestion(s);
    // Entries are counted, not distinct names. With three items, two quit and one kept finish the
    // suggestion.
    if (s.quit.size() + s.kept.size() >= s.items.size()) {
        finishSuggestion(std::move(s));
    }
}

void OwnerRequests::keepItem(const QuitSuggestion::Item& item) {
    // Keeping a program puts its bundle off for kDismissSeconds before it is settled as kept.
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
    // The answered suggestion is stored, then cleared from the monitor and its panel hidden.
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
    // A forced quit always schedules the sweep of the bundle's remaining processes, even when no
    // process was found.
    if (force) {
        killBundleProcessesLater(bundlePath);
    }
    append("owner", "quit_app", pid, name, force ? "force · " + detail : detail);
    monitor_->rereadActions();
    // Only a gentle quit of a found program that is not a simulator is watched for exit.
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
    // The record is copied because setIgnoredQuit clears it below.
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
    // Watching needs a real pid and both the background and waitForExit hooks; otherwise the quit
    // is left unwatched.
    if (record.pid < 1 || !services_.background || !services_.waitForExit) {
        return;
    }
    services_.background([this, way = back_.way(), record, wait = services_.waitForExit] {
        // The wait runs off the main thread, up to kQuitWatchSeconds. True means the process
        // exited; otherwise the ignored quit is reported on the main queue.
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
    // The record becomes the monitor's ignored quit, and polling for the process's end begins.
    monitor_->setIgnoredQuit(record);
    watchIgnoredQuit(std::move(record));
}

void OwnerRequests::watchIgnoredQuit(MonitorCore::IgnoredQuit record) {
    // The callback re-arms itself every ignoredPoll seconds while the record is unchanged and the
    // process is alive. Without an isAlive hook, the record is cleared at the first poll.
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
    // After kBundleKillDelay on the main queue, the process listing and forced termination run on
    // a background thread. The job captures copies and not `this`, so it needs no way check.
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
        // The init-captures copy the structured bindings, which a plain capture cannot name before
        // C++20.
        way->post([this, way, done = done, line = line, name] {
            if (!way->open()) {
                return;
            }
            // A failed shutdown beeps but is still logged, and a new sample is taken either way.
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
    // Without a log hook, lines are dropped.
    if (services_.log) {
        services_.log(line);
    }
}

} // namespace welmo
