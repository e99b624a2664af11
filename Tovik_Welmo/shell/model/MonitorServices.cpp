/*
 * Builds the monitor's two service sets. `inert` has every step do nothing, uses the real clock
 * and sends log lines to standard error. `application` starts from `inert` and puts in the
 * sampler, the status file, the widget file, the action reader and the store's free-space history.
 * The widget path is split: `writeWidget` only stages the latest widget snapshot, and the
 * timelines' reload writes it. The file therefore follows the reload pace that
 * `MonitorCore::updateWidget` chooses.
 */
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"

#include "core/disk/DiskHistory.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/store/StatusFile.hpp"
#include "platform/Files.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace welmo {

// Writes nothing: it keeps the count and time of the reloads.
void RecordedWidgetTimelines::reloadAll() {
    ++reloads_;
    last_ = welmo::Clock::now();
}

namespace {

// Every step that waits for its owner: each does nothing.
class InertSteps final : public LowDiskCheck,
                         public FreeSpaceHistory,
                         public QuitSuggestionSteps,
                         public RequestMailboxes,
                         public SelfUpdateCheck,
                         public LeftoversOffer,
                         public TerminalStart {
  public:
    void update(const SystemMetrics&) override {}
    void recordFree(const std::vector<std::pair<std::string, int64_t>>&, welmo::Date) override {}
    void autoSuggest(const WelmoSnapshot&) override {}
    void trackCalm(const WelmoSnapshot&) override {}
    void quit() override {}
    void cleanup() override {}
    void uninstall() override {}
    void diskScan() override {}
    void checkIfDue() override {}
    void offer() override {}
    void registerHotkey() override {}
    void keeperCheck() override {}
};

// The hourly free-space points of the disk history in the store.
class StoreFreeSpace final : public FreeSpaceHistory {
  public:
    explicit StoreFreeSpace(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
    void recordFree(const std::vector<std::pair<std::string, int64_t>>& volumes, welmo::Date now) override {
        // A failed record leaves the previous file; the loop goes on.
        try {
            DiskHistory::recordFree(volumes, now);
        } catch (const std::exception& e) {
            if (log_) {
                log_(std::string("free space was not recorded: ") + e.what());
            }
        }
    }

  private:
    std::function<void(const std::string&)> log_;
};

// The widget's file, written when its timelines are reloaded rather than at every sample: the widget
// sees what the platform's widget host would show, and the store is written once a cycle.
class WidgetFile final : public WidgetTimelines {
  public:
    void stage(const WidgetSnapshot& widget) { staged_ = widget; }
    void reloadAll() override {
        // Nothing is written before the first stage; a reload with nothing new staged writes the
        // same snapshot again.
        if (staged_) {
            staged_->write();
        }
    }

  private:
    std::optional<WidgetSnapshot> staged_;
};

} // namespace

MonitorServices MonitorServices::inert() {
    MonitorServices s;
    // An empty optional means the file was written, so `inert` never reports a store problem.
    s.writeStatus = [](const WelmoSnapshot&) { return std::optional<std::string>(); };
    s.writeWidget = [](const WidgetSnapshot&) {};
    s.readActions = [](size_t) { return std::vector<WelmoStore::Action>{}; };
    s.now = [] { return welmo::Clock::now(); };
    // Blocks the calling thread; the preview monitor sleeps through this between its samples.
    s.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    s.log = [](const std::string& line) { std::fprintf(stderr, "tovik-welmo: %s\n", line.c_str()); };
    // One shared object stands for all seven step interfaces.
    auto steps = std::make_shared<InertSteps>();
    s.widgetTimelines = std::make_shared<RecordedWidgetTimelines>();
    s.lowDisk = steps;
    s.freeSpace = steps;
    s.quitSuggestions = steps;
    s.mailboxes = steps;
    s.selfUpdater = steps;
    s.leftovers = steps;
    s.terminal = steps;
    return s;
}

MonitorServices MonitorServices::application() {
    // Starting from `inert` keeps the do-nothing steps for low disk, quit suggestions, mailboxes,
    // updates, leftovers and the terminal.
    MonitorServices s = inert();
    auto sampler = std::make_shared<Sampler>(WelmoConfig::load());
    s.sample = [sampler] { return sampler->sample(); };
    s.writeStatus = [](const WelmoSnapshot& snapshot) { return WelmoStore::writeStatus(snapshot); };
    auto widget = std::make_shared<WidgetFile>();
    s.writeWidget = [widget](const WidgetSnapshot& w) { widget->stage(w); };
    s.widgetTimelines = widget;
    // One `RecentActions` object is shared by every call of the reader.
    s.readActions = [recent = std::make_shared<WelmoStore::RecentActions>()](size_t limit) {
        return recent->read(limit);
    };
    // Takes the log that `inert` set, so failed records go to standard error.
    s.freeSpace = std::make_shared<StoreFreeSpace>(s.log);
    s.embeddedCLI = platform::auxiliaryExecutable("tovwelmo");
    return s;
}

} // namespace welmo
