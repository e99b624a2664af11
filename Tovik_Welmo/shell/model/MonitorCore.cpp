/*
 * Drives the monitor's cycle. `sample` or `sampleOnSamplerQueue` takes a snapshot and writes the
 * status file on the sampler queue, then posts the result to the main queue. There `apply` runs
 * every periodic step and `publish` tells the observer. The atomic `sampling_` flag keeps one
 * sample in flight and is cleared only on the main queue; `alive_` lets a posted result detect
 * that the monitor is gone. The preview constructor samples synchronously on the calling thread
 * and builds no sampler queue, so `sample` does nothing there.
 */
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "core/monitor/ProcessTable.hpp"

#include <algorithm>
#include <exception>

namespace welmo {

MonitorCore::MonitorCore(MonitorServices services, Executor& mainQueue,
                         std::unique_ptr<Executor> samplerQueue)
    : services_(std::move(services)), mainQueue_(&mainQueue), samplerQueue_(std::move(samplerQueue)) {
    makeFans();
}

MonitorCore::MonitorCore(MonitorServices services, PreviewTag)
    : services_(std::move(services)), preview_(true) {
    makeFans();
    // The process table is switched into application mode before the first sample, as `start` does
    // it.
    ProcessTable::longRunningCaller = true;
    // The first sample only primes the processor and network deltas.
    services_.sample();
    // The second between the priming sample and the kept one gives the deltas a real interval.
    services_.sleep(1.0);
    snapshot_ = services_.sample();
    appendHistory(*snapshot_);
    readActions();
}

MonitorCore::~MonitorCore() {
    // Destroying the queue first lets a sample in flight finish while every field its work touches
    // still exists.
    samplerQueue_.reset();
}

std::unique_ptr<MonitorCore> MonitorCore::preview(MonitorServices services) {
    return std::unique_ptr<MonitorCore>(new MonitorCore(std::move(services), PreviewTag{}));
}

void MonitorCore::start(const StartHooks& hooks) {
    services_.terminal->registerHotkey();
    if (hooks.scheduleKeeper) {
        hooks.scheduleKeeper();
    }
    ProcessTable::longRunningCaller = true;
    if (hooks.observeTermination) {
        hooks.observeTermination();
    }
    sample();
    if (hooks.startTimer) {
        hooks.startTimer();
    }
}

void MonitorCore::sample() {
    // A preview has no queue. `exchange` sets the flag and returns its old value, so a call made
    // during a sample returns here.
    if (!samplerQueue_ || sampling_.exchange(true)) {
        return;
    }
    // Only a weak reference travels with the work, so a queued sample does not keep the monitor's
    // token alive.
    std::weak_ptr<int> alive = alive_;
    samplerQueue_->post([this, alive] { takeSample(alive); });
}

void MonitorCore::sampleOnSamplerQueue() {
    if (!samplerQueue_ || sampling_.exchange(true)) {
        return;
    }
    // Already on the sampler queue, so the work runs here instead of being posted.
    takeSample(alive_);
}

void MonitorCore::takeSample(std::weak_ptr<int> alive) {
    // A sample that throws must not leave `sampling` set: the loop would stop for good.
    std::optional<WelmoSnapshot> snapshot;
    try {
        snapshot = services_.sample();
    } catch (const std::exception& e) {
        if (services_.log) {
            services_.log(std::string("a sample failed: ") + e.what());
        }
    } catch (...) {
        if (services_.log) {
            services_.log("a sample failed");
        }
    }
    // Without a snapshot the status file is not written and `problem` stays empty.
    std::optional<std::string> problem;
    if (snapshot) {
        try {
            problem = services_.writeStatus(*snapshot);
        } catch (const std::exception& e) {
            problem = e.what();
        } catch (...) {
            // Past here it would end the sampler's thread, and the application with it.
            problem = "an unexpected error";
        }
    }
    mainQueue_->post([this, alive = std::move(alive), snapshot = std::move(snapshot),
                      problem = std::move(problem)]() mutable {
        // When the monitor is gone nothing is touched, not even `sampling_`.
        if (alive.expired()) {
            return;
        }
        // Cleared even after a failed sample, so the next tick can try again; a failed sample
        // changes neither the store problem nor the snapshot.
        sampling_ = false;
        if (snapshot) {
            noteStoreProblem(problem);
            apply(std::move(*snapshot));
        }
    });
}

void MonitorCore::apply(WelmoSnapshot&& snapshot) {
    // Traffic is appended while `snapshot` still holds its sensors, before the move below.
    traffic_.append(snapshot.sensors);
    // Kept by move, not copied: the process list is the bulk of a snapshot.
    snapshot_ = std::move(snapshot);
    const WelmoSnapshot& s = *snapshot_;
    updateWidget(s);
    services_.lowDisk->update(s.metrics);

    welmo::Date now = services_.now();
    // At most one free-space record an hour; `freeRecorded_` starts at the earliest date, so the
    // first snapshot records.
    if (welmo::secondsBetween(freeRecorded_, now) > kFreeSpaceAge) {
        freeRecorded_ = now;
        std::vector<std::pair<std::string, int64_t>> volumes;
        for (const auto& v : s.metrics.volumes) {
            volumes.emplace_back(v.path, v.freeBytes);
        }
        services_.freeSpace->recordFree(volumes, now);
    }

    appendHistory(s);
    if (fans_) {
        fans_->lastFans = s.sensors ? s.sensors->fans : std::vector<FanInfo>{};
    }
    // The steps after the history run in this order for every applied snapshot, and `publish`
    // comes last, so the observer sees all of their effects.
    readActions();
    services_.quitSuggestions->autoSuggest(s);
    services_.quitSuggestions->trackCalm(s);
    services_.mailboxes->quit();
    services_.mailboxes->cleanup();
    services_.mailboxes->uninstall();
    services_.mailboxes->diskScan();
    services_.selfUpdater->checkIfDue();
    services_.leftovers->offer();
    publish();
}

void MonitorCore::updateWidget(const WelmoSnapshot& s) {
    services_.writeWidget(WidgetSnapshot::make(s));
    LoadLevel level = s.assessment.level;
    welmo::Date now = services_.now();
    // The widget file is staged each time, but the timelines reload only on a level change or
    // after 300 s: same level at 200 s skips, same level at 301 s reloads.
    if (widgetLevel_ == level && welmo::secondsBetween(widgetReloaded_, now) <= kWidgetReloadAge) {
        return;
    }
    widgetLevel_ = level;
    widgetReloaded_ = now;
    services_.widgetTimelines->reloadAll();
}

void MonitorCore::previewSample(int count) {
    for (int i = 0; i < count; ++i) {
        services_.sleep(1.0);
        // Unlike `apply`, each preview sample skips the widget, the store and the periodic steps.
        WelmoSnapshot s = services_.sample();
        appendHistory(s);
        traffic_.append(s.sensors);
        snapshot_ = std::move(s);
    }
    // A count of zero or less publishes nothing.
    if (count > 0) {
        publish();
    }
}

void MonitorCore::previewSuggestion() {
    std::vector<QuitSuggestion::Item> items;
    if (snapshot_) {
        for (const auto& app : snapshot_->apps) {
            // At most three items, taken in snapshot order and only from the owner's own programs.
            if (items.size() == 3) {
                break;
            }
            if (app.category == ProcessCategory::userApp) {
                items.push_back(
                    {app.name, app.bundlePath, app.bundleID, app.mainPid, app.cpuPercent, app.memoryBytes});
            }
        }
    }
    suggestion_ = QuitSuggestion::make("ai", localized("Собираю проект: нужно ~4 ГБ памяти и все ядра."),
                                       std::move(items));
    publish();
}

void MonitorCore::willTerminate() {
    if (fans_) {
        fans_->restoreAutoOnQuit();
    }
}

void MonitorCore::makeFans() {
    if (services_.makeFans) {
        fans_ = services_.makeFans();
    }
}

void MonitorCore::setSuggestion(std::optional<QuitSuggestion> suggestion) {
    suggestion_ = std::move(suggestion);
    publish();
}

void MonitorCore::setIgnoredQuit(std::optional<IgnoredQuit> quit) {
    ignoredQuit_ = std::move(quit);
    publish();
}

void MonitorCore::rereadActions() {
    readActions();
    publish();
}

void MonitorCore::noteStoreProblem(std::optional<std::string> problem) {
    // Only changes are logged: a repeated problem, or continued success, logs nothing.
    if (problem == storeProblem_) {
        return;
    }
    if (services_.log) {
        services_.log(problem ? "the status file cannot be written: " + *problem
                              : std::string("the status file is written again"));
    }
    storeProblem_ = std::move(problem);
}

void MonitorCore::publish() {
    if (observer_) {
        observer_();
    }
}

void MonitorCore::appendHistory(const WelmoSnapshot& s) {
    std::optional<double> celsius;
    std::optional<std::pair<double, double>> network;
    if (s.sensors) {
        celsius = s.sensors->cpuCelsius;
        network = std::make_pair(s.sensors->networkInBytesPerSec, s.sensors->networkOutBytesPerSec);
    }
    history_.append(s.metrics, celsius, network);
}

void MonitorCore::readActions() {
    // At most `kActions` entries.
    actions_ = services_.readActions(kActions);
    // The store gives the newest first; the log's own order is oldest first.
    std::reverse(actions_.begin(), actions_.end());
}

} // namespace welmo
