#pragma once
// The application's central model without its views: it samples the machine every few seconds on
// its own queue, writes the status file there, and applies each snapshot on the main queue, where
// every periodic job of the application runs in a fixed order. The Qt `Monitor` wraps it with the
// timers and the change signal.

#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "core/common/Date.hpp"
#include "core/common/Executor.hpp"
#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/MetricHistory.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/WelmoStore.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class MonitorCore {
  public:
    // A program that was asked to quit and still runs.
    struct IgnoredQuit {
        std::string name;
        std::string bundlePath;
        std::optional<std::string> bundleID;
        int32_t pid = 0;
        std::string detail;
        bool operator==(const IgnoredQuit&) const = default;
    };

    static constexpr double kSampleInterval = 3.0;
    static constexpr double kKeeperInterval = 300.0;
    static constexpr double kWidgetReloadAge = 300.0;
    static constexpr double kFreeSpaceAge = 3600.0;
    static constexpr size_t kActions = 12;

    // An application monitor, built but not started. `mainQueue` runs work on the thread that owns
    // the monitor (every field lives there); `samplerQueue` runs the samples, one after another.
    MonitorCore(MonitorServices services, Executor& mainQueue, std::unique_ptr<Executor> samplerQueue);
    // Waits for a sample in flight on the sampler queue; its result is dropped.
    ~MonitorCore();
    MonitorCore(const MonitorCore&) = delete;
    MonitorCore& operator=(const MonitorCore&) = delete;

    // What the views do at the start, in its order: schedule the session-host keeper, observe the
    // application's termination, run the sampling timer.
    struct StartHooks {
        std::function<void()> scheduleKeeper;
        std::function<void()> observeTermination;
        std::function<void()> startTimer;
    };
    // Registers the hot key, schedules the keeper, switches the process table into application
    // mode, observes termination, takes the first sample and starts the timer.
    void start(const StartHooks& hooks);

    // A preview monitor for the guide pictures: one priming sample, a second after it the published
    // one, on the calling thread. No timer, no store, no widget, no mailbox.
    static std::unique_ptr<MonitorCore> preview(MonitorServices services);
    // `count` more samples a second apart, published without touching the store.
    void previewSample(int count);
    // An AI tool's suggestion to quit the first three of the owner's programs in the snapshot, for
    // the guide pictures; published, never filed, no panel opened.
    void previewSuggestion();

    // Starts one sample unless one is in flight.
    void sample();
    // The same, called on the sampler queue itself (its periodic timer): the main queue then wakes
    // only for the finished sample.
    void sampleOnSamplerQueue();
    // Every periodic job of one snapshot, on the main queue; the monitor keeps the snapshot.
    void apply(WelmoSnapshot&& snapshot);
    void apply(const WelmoSnapshot& snapshot) { apply(WelmoSnapshot(snapshot)); }
    // Writes the widget's file and reloads its timelines at a level change or after 300 s.
    void updateWidget(const WelmoSnapshot& snapshot);
    // The application is about to end.
    void willTerminate();
    // The session host keeper's check (at the start, then every 300 s).
    void keeperCheck() { services_.terminal->keeperCheck(); }

    // Called on the main queue after the published fields changed.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Published fields.
    const std::optional<WelmoSnapshot>& snapshot() const { return snapshot_; }
    const MetricHistory& history() const { return history_; }
    const TrafficHistory& traffic() const { return traffic_; }
    // The newest entries of the action log, oldest first.
    const std::vector<WelmoStore::Action>& actions() const { return actions_; }
    // The quit suggestion on screen.
    const std::optional<QuitSuggestion>& suggestion() const { return suggestion_; }
    const std::optional<IgnoredQuit>& ignoredQuit() const { return ignoredQuit_; }
    // Why the status file could not be written at the last sample; nothing while it is written.
    const std::optional<std::string>& storeProblem() const { return storeProblem_; }
    // What is wrong with the settings file or the store's configuration, as the services say.
    std::vector<std::string> settingsProblems() const {
        return services_.settingsProblems ? services_.settingsProblems() : std::vector<std::string>{};
    }

    // For the steps that own these fields; each change is published at once.
    void setSuggestion(std::optional<QuitSuggestion> suggestion);
    void setIgnoredQuit(std::optional<IgnoredQuit> quit);
    // Reads the newest entries of the action log again, so the log page shows an action at once.
    void rereadActions();

    // Plain fields.
    bool isPreview() const { return preview_; }
    bool sampling() const { return sampling_.load(); }
    const std::optional<std::string>& embeddedCLI() const { return services_.embeddedCLI; }
    // The fan helper's client; null when the services gave no maker.
    FanController* fans() const { return fans_.get(); }
    std::optional<LoadLevel> widgetLevel() const { return widgetLevel_; }

  private:
    struct PreviewTag {};
    MonitorCore(MonitorServices services, PreviewTag);
    void makeFans();
    void publish();
    void appendHistory(const WelmoSnapshot& snapshot);
    void readActions();
    // Says in the log, once per change, that the status file stopped or went on being written.
    void noteStoreProblem(std::optional<std::string> problem);
    // One sample and the status file, on the sampler queue; the result goes to the main queue.
    void takeSample(std::weak_ptr<int> alive);

    MonitorServices services_;
    Executor* mainQueue_ = nullptr;
    bool preview_ = false;
    std::function<void()> observer_;

    std::optional<WelmoSnapshot> snapshot_;
    MetricHistory history_;
    TrafficHistory traffic_;
    std::vector<WelmoStore::Action> actions_;
    std::optional<QuitSuggestion> suggestion_;
    std::optional<IgnoredQuit> ignoredQuit_;
    std::optional<std::string> storeProblem_;

    welmo::Date freeRecorded_ = welmo::Date::min();
    welmo::Date widgetReloaded_ = welmo::Date::min();
    std::optional<LoadLevel> widgetLevel_;
    // Set from the main queue or the sampler's timer, cleared on the main queue with the result.
    std::atomic<bool> sampling_ = false;
    std::unique_ptr<FanController> fans_;

    // Work that reaches the main queue after the monitor is gone finds this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so that it goes first: a sample in flight finishes while every other field still exists.
    std::unique_ptr<Executor> samplerQueue_;
};

} // namespace welmo
