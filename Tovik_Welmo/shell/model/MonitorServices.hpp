#pragma once
// What the monitor calls on each sample and at its start. Each step is a small interface, so tests
// can watch the order; `MonitorServices::application` gives the store's free-space history and
// inert steps that the application replaces with its own (low disk, quit suggestions, request
// mailboxes, self-update, leftovers, the terminal), so a tool or the guide's preview monitor runs
// without them. The fan controller needs the main queue, so the views give its maker.

#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "core/common/Date.hpp"
#include "core/monitor/SystemMetrics.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/WelmoStore.hpp"
#include "core/store/WidgetSnapshot.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

// The widget's timelines: reloaded at the first sample, at a new load level and after 300 s. On this
// platform the widget redraws when its file changes, so the application's reload writes the file
// (see MonitorServices::application); the recorded one only counts.
class WidgetTimelines {
  public:
    virtual ~WidgetTimelines() = default;
    virtual void reloadAll() = 0;
};

class RecordedWidgetTimelines final : public WidgetTimelines {
  public:
    void reloadAll() override;
    int64_t reloads() const { return reloads_; }
    std::optional<welmo::Date> lastReload() const { return last_; }

  private:
    int64_t reloads_ = 0;
    std::optional<welmo::Date> last_;
};

class LowDiskCheck {
  public:
    virtual ~LowDiskCheck() = default;
    virtual void update(const SystemMetrics& metrics) = 0;
};

class FreeSpaceHistory {
  public:
    virtual ~FreeSpaceHistory() = default;
    // (volume path, free bytes) of every volume, in the sample's order.
    virtual void recordFree(const std::vector<std::pair<std::string, int64_t>>& volumes, welmo::Date now) = 0;
};

class QuitSuggestionSteps {
  public:
    virtual ~QuitSuggestionSteps() = default;
    // The monitor's own suggestion when the machine stays overloaded.
    virtual void autoSuggest(const WelmoSnapshot& snapshot) = 0;
    // Calm tracking and expiry of the suggestion on screen.
    virtual void trackCalm(const WelmoSnapshot& snapshot) = 0;
};

class RequestMailboxes {
  public:
    virtual ~RequestMailboxes() = default;
    virtual void quit() = 0;
    virtual void cleanup() = 0;
    virtual void uninstall() = 0;
    virtual void diskScan() = 0;
};

class SelfUpdateCheck {
  public:
    virtual ~SelfUpdateCheck() = default;
    // Starts the daily check when it is due; returns at once.
    virtual void checkIfDue() = 0;
};

class LeftoversOffer {
  public:
    virtual ~LeftoversOffer() = default;
    virtual void offer() = 0;
};

// The terminal's part in the monitor's start.
class TerminalStart {
  public:
    virtual ~TerminalStart() = default;
    virtual void registerHotkey() = 0;
    // Decides whether the session host is to run and makes sure it does.
    virtual void keeperCheck() = 0;
};

struct MonitorServices {
    // One sample of the machine; called on one thread at a time.
    std::function<WelmoSnapshot()> sample;
    // Nothing when written, else why not.
    std::function<std::optional<std::string>(const WelmoSnapshot&)> writeStatus;
    // The widget's view of each sample; it reaches the widget at the next reload of its timelines.
    std::function<void(const WidgetSnapshot&)> writeWidget;
    // The newest entries first, as the store gives them.
    std::function<std::vector<WelmoStore::Action>(size_t limit)> readActions;
    std::function<welmo::Date()> now;
    std::function<void(double seconds)> sleep;
    // One line for the application's log (standard error).
    std::function<void(const std::string& line)> log;
    // The companion tool beside the application, when it is there.
    std::optional<std::string> embeddedCLI;
    // Why the owner's settings or the store's configuration are not as they should be, now.
    std::function<std::vector<std::string>()> settingsProblems;

    std::shared_ptr<WidgetTimelines> widgetTimelines;
    std::shared_ptr<LowDiskCheck> lowDisk;
    std::shared_ptr<FreeSpaceHistory> freeSpace;
    std::shared_ptr<QuitSuggestionSteps> quitSuggestions;
    std::shared_ptr<RequestMailboxes> mailboxes;
    std::shared_ptr<SelfUpdateCheck> selfUpdater;
    std::shared_ptr<LeftoversOffer> leftovers;
    // Builds the fan controller when the monitor is built; none leaves the monitor without one.
    std::function<std::unique_ptr<FanController>()> makeFans;
    std::shared_ptr<TerminalStart> terminal;

    // The machine's sampler over the configuration in the store, the store's files (the free-space
    // history too), the clock, and inert steps for what the application puts in itself.
    static MonitorServices application();
    // The same steps, all inert, without a sampler: for tests and tools that bring their own.
    static MonitorServices inert();
};

} // namespace welmo
