/*
 * Drives MonitorCore through fake services to pin down the loop's order: a sample runs on the
 * sampler executor, then its apply is posted to a main queue that the test runs by hand. A Rig
 * routes every sampler callback and every later step into one string log. Each test can then
 * compare the exact order of steps, see what the core had published at a given step, and count how
 * many samples were taken. The tests cover overlapping sample calls, failures in the sampler and
 * in the status write, and the time throttles on widget reloads and free-space records. They also
 * cover startup, termination, the preview monitor, and a monitor destroyed while its apply is
 * still queued.
 */
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "core/disk/DiskHistory.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "core/store/StatusFile.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeDaemonService.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/fan/FakeFanHelper.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
using namespace std::chrono_literals;

namespace {

// A queue that runs its work only when the test says so.
class ManualQueue final : public Executor {
  public:
    // post only stores the work, so the state between a sample and its apply stays visible until
    // the test calls runAll.
    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    size_t pending() const { return work_.size(); }
    // Drains in first-in first-out order, and because the deque is checked again after each item,
    // work posted by running work also runs before runAll returns.
    void runAll() {
        while (!work_.empty()) {
            // The item is moved out and popped before it is called, so work that posts more never
            // touches an element that is being removed.
            auto w = std::move(work_.front());
            work_.pop_front();
            w();
        }
    }

  private:
    std::deque<std::function<void()>> work_;
};

using Log = std::vector<std::string>;

// Every later step of a sample, writing its name into the log (and what it sees of the monitor).
class Recorder final : public LowDiskCheck,
                       public FreeSpaceHistory,
                       public QuitSuggestionSteps,
                       public RequestMailboxes,
                       public SelfUpdateCheck,
                       public LeftoversOffer,
                       public TerminalStart,
                       public WidgetTimelines {
  public:
    // The log is held by reference, so the Log must outlive the Recorder; in Rig the log member is
    // declared, and so built, before the recorder.
    explicit Recorder(Log& log) : log_(log) {}
    // Rig sets this after the core is built; while it is null the steps only record their names.
    const MonitorCore* core = nullptr;
    std::optional<double> lowDiskSawCPU;
    std::vector<std::pair<std::string, int64_t>> recorded;
    // The fans the controller held when the low-disk step ran.
    std::optional<size_t> fansAtLowDisk;

    // Reading the core here shows what is already published when the first of the later steps
    // runs: the apply test expects the sample's CPU value, but still no fans.
    void update(const SystemMetrics& m) override {
        log_.push_back("lowDisk");
        // The snapshot is published before the later steps run.
        if (core && core->snapshot()) {
            lowDiskSawCPU = core->snapshot()->metrics.cpu.usage;
        }
        if (core && core->fans()) {
            fansAtLowDisk = core->fans()->lastFans.size();
        }
        (void)m;
    }
    // Keeps the volume list it is given, so a test can compare it with the free space the quiet
    // machine reports.
    void recordFree(const std::vector<std::pair<std::string, int64_t>>& v, welmo::Date) override {
        log_.push_back("freeSpace");
        recorded = v;
    }
    void autoSuggest(const WelmoSnapshot&) override { log_.push_back("autoSuggest"); }
    void trackCalm(const WelmoSnapshot&) override { log_.push_back("trackCalm"); }
    void quit() override { log_.push_back("quitMailbox"); }
    void cleanup() override { log_.push_back("cleanupMailbox"); }
    void uninstall() override { log_.push_back("uninstallMailbox"); }
    void diskScan() override { log_.push_back("scanMailbox"); }
    void checkIfDue() override { log_.push_back("selfUpdate"); }
    void offer() override { log_.push_back("leftovers"); }
    void registerHotkey() override { log_.push_back("hotkey"); }
    void keeperCheck() override { log_.push_back("keeper"); }
    void reloadAll() override { log_.push_back("widgetReload"); }

  private:
    Log& log_;
};

// Fields scale with cpu, so samples can be told apart: at cpu 0.25 the network in is 25 and out is
// 50 bytes per second, which is the traffic pair the apply test expects. The timestamp is fixed;
// tests that need a later one add to it.
WelmoSnapshot snapshotAt(double cpu, LoadLevel level = LoadLevel::ok) {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.metrics.timestamp = test_snapshots::at("2026-12-12T13:05:00Z");
    s.metrics.cpu.usage = cpu;
    s.assessment.level = level;
    s.sensors = SensorReport{};
    s.sensors->networkInBytesPerSec = 100 * cpu;
    s.sensors->networkOutBytesPerSec = 200 * cpu;
    // One fan at 1200 rpm; tests read it back from the fan controller's lastFans.
    s.sensors->fans = {FanInfo{0, 1200, 0, 0, {}, false}};
    return s;
}

// A monitor over recorders, a hand-run main queue and a sampler queue that runs at once.
struct Rig {
    // Declared before recorder, which is built with a reference to it.
    Log log;
    Recorder recorder{log};
    ManualQueue main;
    // Counts every sampler call, including the ones that throw.
    int samples = 0;
    // Readings handed out front first; once it is empty the sampler throws "no reading".
    std::deque<WelmoSnapshot> next;
    // The clock the core reads through services().now; pass() moves it forward to drive the time
    // throttles.
    welmo::Date now = test_snapshots::at("2026-12-12T13:05:00Z");
    std::vector<WelmoStore::Action> storedActions;
    std::vector<std::string> logLines;
    // The monitor's fan controller talks to a helper in memory that is installed and ready.
    testing_fan::FakeScheduler fanQueue;
    std::shared_ptr<platform::fake::FakeDaemonService> fanService =
        std::make_shared<platform::fake::FakeDaemonService>();
    testing_fan::FakeFanHelper fanHelper;
    // Declared after the queues and fakes it uses, so it is destroyed before them.
    std::unique_ptr<MonitorCore> core;
    // The fans the controller held when the action log was read (the step after the fans).
    std::optional<size_t> fansAtActions;
    // What the status write answers, unless it throws.
    std::optional<std::string> statusProblem;
    // When set, it is called inside the status write, so a test can make that write throw any
    // type.
    std::function<void()> statusThrows;

    // Every closure captures this, so the returned services work only while the Rig lives; the
    // function can be called again to build a second core over the same rig.
    MonitorServices services() {
        auto s = MonitorServices::inert();
        // A shared_ptr with a deleter that does nothing lets the services hold the rig's recorder
        // as every later step without owning it.
        auto self = std::shared_ptr<Recorder>(&recorder, [](Recorder*) {});
        // The counter and the log entry come before the empty check, so a failed sample still
        // shows in samples and in the log.
        s.sample = [this] {
            ++samples;
            log.push_back("sample");
            if (next.empty()) {
                throw std::runtime_error("no reading");
            }
            auto snapshot = next.front();
            next.pop_front();
            return snapshot;
        };
        s.writeStatus = [this](const WelmoSnapshot&) {
            log.push_back("status");
            if (statusThrows) {
                statusThrows();
            }
            return statusProblem;
        };
        s.writeWidget = [this](const WidgetSnapshot&) { log.push_back("widget"); };
        // Each read must ask for 12 actions; storedActions is returned in the order the test gave.
        s.readActions = [this](size_t limit) {
            log.push_back("actions");
            // Taken at this step to prove that the fan list reaches the controller before the
            // action log is read.
            if (core && core->fans()) {
                fansAtActions = core->fans()->lastFans.size();
            }
            EXPECT_EQ(limit, 12u);
            return storedActions;
        };
        s.now = [this] { return now; };
        // Nothing waits; each sleep logs its whole seconds, so the preview tests can see the
        // pauses.
        s.sleep = [this](double seconds) { log.push_back("sleep " + std::to_string(int(seconds))); };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        s.widgetTimelines = self;
        s.lowDisk = self;
        s.freeSpace = self;
        s.quitSuggestions = self;
        s.mailboxes = self;
        s.selfUpdater = self;
        s.leftovers = self;
        s.terminal = self;
        // Each controller first makes the fake daemon report enabled, and it runs its work on
        // fanQueue, not on the main queue.
        s.makeFans = [this] {
            fanService->current = platform::DaemonStatus::enabled;
            return std::make_unique<FanController>(FanController::Environment{
                &fanQueue, fanService, fanHelper.connector(), nullptr, {"tovik-welmo"}});
        };
        return s;
    }

    Rig() {
        // With an InlineExecutor as the sampler queue, sample() reads at once on the calling
        // thread, while the apply waits on the hand-run main queue.
        core = std::make_unique<MonitorCore>(services(), main, std::make_unique<InlineExecutor>());
        // Set only after construction, because the core is built from services that already hold
        // the recorder.
        recorder.core = core.get();
    }

    // One whole pass: the sample, then its apply on the main queue.
    void pass(WelmoSnapshot s, std::chrono::seconds later = 0s) {
        // The clock moves before the sample, so both the sample and its apply see the new time.
        now += later;
        next.push_back(std::move(s));
        core->sample();
        main.runAll();
    }
};

} // namespace

// A sample counts as in flight from the moment it is taken until its apply runs on main; a
// sample() call in that time is dropped, and its reading stays queued in next.
TEST(MonitorLoop, TwoSampleCallsInARowMakeOneSample) {
    Rig rig;
    rig.next = {snapshotAt(0.1), snapshotAt(0.2)};
    rig.core->sample();
    EXPECT_TRUE(rig.core->sampling());
    rig.core->sample();
    EXPECT_EQ(rig.samples, 1);
    rig.main.runAll();
    EXPECT_FALSE(rig.core->sampling());
    // The first reading, 0.1, is the one shown; 0.2 is still waiting in next.
    EXPECT_EQ(rig.core->snapshot()->metrics.cpu.usage, 0.1);
    // Once the main queue has the snapshot, the next call samples again.
    rig.core->sample();
    EXPECT_EQ(rig.samples, 2);
}

// The sampler timer's entry point follows the same in-flight rule as sample(), and either one
// blocks the other.
TEST(MonitorLoop, TheSamplerTimersSampleIsSkippedWhileAnotherIsInFlight) {
    Rig rig;
    rig.next = {snapshotAt(0.1), snapshotAt(0.2)};
    // The timer's call runs the sample where it is called (the sampler queue).
    rig.core->sampleOnSamplerQueue();
    EXPECT_EQ(rig.samples, 1);
    EXPECT_TRUE(rig.core->sampling());
    // Until the main queue has taken the snapshot, neither a tick nor a call starts another.
    rig.core->sampleOnSamplerQueue();
    rig.core->sample();
    EXPECT_EQ(rig.samples, 1);
    rig.main.runAll();
    EXPECT_FALSE(rig.core->sampling());
    EXPECT_EQ(rig.core->snapshot()->metrics.cpu.usage, 0.1);
    rig.core->sampleOnSamplerQueue();
    EXPECT_EQ(rig.samples, 2);
    rig.main.runAll();
    EXPECT_EQ(rig.core->snapshot()->metrics.cpu.usage, 0.2);
}

// A first sample runs every step, including the widget reload and the free-space record, which
// later samples only run once their time or level allows.
TEST(MonitorLoop, ApplyRunsEveryStepInOrder) {
    Rig rig;
    rig.pass(snapshotAt(0.25));
    EXPECT_EQ(rig.log, (Log{"sample", "status", "widget", "widgetReload", "lowDisk", "freeSpace", "actions",
                            "autoSuggest", "trackCalm", "quitMailbox", "cleanupMailbox", "uninstallMailbox",
                            "scanMailbox", "selfUpdate", "leftovers"}));
    EXPECT_EQ(rig.recorder.lowDiskSawCPU, 0.25);
    // 0.25 × 100 gives 25 bytes in and 0.25 × 200 gives 50 bytes out.
    EXPECT_EQ(rig.core->traffic().samples, (std::vector<std::pair<double, double>>{{25, 50}}));
    EXPECT_EQ(rig.core->history().points.size(), 1u);
    // The fans reach the controller between the low-disk step and the action log.
    EXPECT_EQ(rig.recorder.fansAtLowDisk, 0u);
    EXPECT_EQ(rig.fansAtActions, 1u);
    EXPECT_EQ(rig.core->fans()->lastFans[0].rpm, 1200);
    // The record holds the root volume with the 200 GiB free that the quiet machine reports.
    EXPECT_EQ(rig.recorder.recorded,
              (std::vector<std::pair<std::string, int64_t>>{{"/", 200 * test_snapshots::GiB}}));
}

// A second sample 3 s after the first, carrying no sensor report.
TEST(MonitorLoop, ASnapshotWithoutSensorsStillDrivesEveryStep) {
    Rig rig;
    rig.pass(snapshotAt(0.5));
    auto bare = snapshotAt(0.6);
    bare.sensors.reset();
    // The snapshot's own timestamp moves with the 3 s the clock advances in the pass below.
    bare.metrics.timestamp += 3s;
    rig.log.clear();
    rig.pass(bare, 3s);
    // Too soon for a widget reload or a free-space record; everything else runs.
    EXPECT_EQ(rig.log, (Log{"sample", "status", "widget", "lowDisk", "actions", "autoSuggest", "trackCalm",
                            "quitMailbox", "cleanupMailbox", "uninstallMailbox", "scanMailbox", "selfUpdate",
                            "leftovers"}));
    // The traffic history stays as it was; the fan list empties.
    EXPECT_EQ(rig.core->traffic().samples.size(), 1u);
    EXPECT_TRUE(rig.core->fans()->lastFans.empty());
    ASSERT_EQ(rig.core->history().points.size(), 2u);
    // A point added without sensors has no CPU temperature and zero network in.
    EXPECT_FALSE(rig.core->history().points.back().cpuCelsius);
    EXPECT_EQ(rig.core->history().points.back().netIn, 0);
}

// A sampler that throws gives no apply steps; the in-flight flag still clears, and the error text
// is logged once, after a fixed prefix.
TEST(MonitorLoop, AThrowingSampleDoesNotStopTheLoop) {
    Rig rig;
    rig.core->sample(); // nothing queued: the sampler throws
    rig.main.runAll();
    EXPECT_FALSE(rig.core->sampling());
    EXPECT_FALSE(rig.core->snapshot());
    EXPECT_EQ(rig.log, (Log{"sample"}));
    ASSERT_EQ(rig.logLines.size(), 1u);
    EXPECT_EQ(rig.logLines[0], "a sample failed: no reading");
    rig.pass(snapshotAt(0.3));
    EXPECT_EQ(rig.samples, 2);
    EXPECT_TRUE(rig.core->snapshot());
}

// Both cases throw from the status write: a std::exception gives its what() text as the store
// problem, and any other type gives a fixed text.
TEST(MonitorLoop, AThrowingStatusWriteDoesNotStopTheLoop) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::string problem;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"anything else", [] { throw 7; }, "an unexpected error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.statusThrows = c.raise;
        rig.next = {snapshotAt(0.1)};
        EXPECT_NO_THROW(rig.core->sample());
        rig.main.runAll();
        EXPECT_FALSE(rig.core->sampling());
        EXPECT_EQ(rig.core->storeProblem(), c.problem);
        // The snapshot is still shown, and the next sample runs.
        EXPECT_EQ(rig.core->snapshot()->metrics.cpu.usage, 0.1);
        // Once the thrower is cleared, a clean pass clears the store problem.
        rig.statusThrows = nullptr;
        rig.pass(snapshotAt(0.2), 3s);
        EXPECT_EQ(rig.samples, 2);
        EXPECT_FALSE(rig.core->storeProblem());
    }
}

// Two failing passes log the problem once; the two clean passes after them log the recovery once.
TEST(MonitorLoop, AStatusFileThatCannotBeWrittenIsSaidOnceAndShown) {
    Rig rig;
    rig.statusProblem = "the store folder /data/TovikWelmo could not be made: Permission denied";
    rig.pass(snapshotAt(0.1));
    rig.pass(snapshotAt(0.2), 3s);
    // The loop goes on; the log hears it once, the panel shows it while it lasts.
    EXPECT_EQ(rig.samples, 2);
    EXPECT_EQ(rig.core->snapshot()->metrics.cpu.usage, 0.2);
    EXPECT_EQ(rig.logLines,
              (std::vector<std::string>{"the status file cannot be written: the store folder "
                                        "/data/TovikWelmo could not be made: Permission denied"}));
    EXPECT_EQ(rig.core->storeProblem(), rig.statusProblem);
    rig.statusProblem.reset();
    rig.pass(snapshotAt(0.3), 3s);
    rig.pass(snapshotAt(0.4), 3s);
    EXPECT_EQ(rig.logLines.size(), 2u);
    EXPECT_EQ(rig.logLines.back(), "the status file is written again");
    EXPECT_FALSE(rig.core->storeProblem());
}

// The steps trace the clock: reload at 0, no reload at 100 or 300 because exactly 300 s is not
// more than 300, reload at 301, reload at 304 because the level changes, none at 307, and reload
// at 606, where the level changes back and more than 300 s have passed since 304.
TEST(MonitorLoop, WidgetReloadsAtFirstAtLevelChangesAndAfterFiveMinutes) {
    Rig rig;
    struct Step {
        std::chrono::seconds later;
        LoadLevel level;
        bool reload;
    } steps[] = {
        {0s, LoadLevel::busy, true},        // the first sample
        {100s, LoadLevel::busy, false},     //
        {200s, LoadLevel::busy, false},     // 300 s exactly: not more than 300
        {1s, LoadLevel::busy, true},        // 301 s
        {3s, LoadLevel::overloaded, true},  // a change of level
        {3s, LoadLevel::overloaded, false}, //
        {299s, LoadLevel::busy, true},      //
    };
    int writes = 0;
    for (const auto& step : steps) {
        rig.log.clear();
        rig.pass(snapshotAt(0.4, step.level), step.later);
        bool reloaded = std::find(rig.log.begin(), rig.log.end(), "widgetReload") != rig.log.end();
        // Each pass is expected to write the widget file once, reload or not.
        writes += int(std::count(rig.log.begin(), rig.log.end(), "widget"));
        EXPECT_EQ(reloaded, step.reload) << step.later.count() << " s, " << rawValue(step.level);
        // widgetLevel follows the level of every applied sample.
        EXPECT_EQ(rig.core->widgetLevel(), step.level);
    }
    EXPECT_EQ(writes, 7); // the file is written every time
}

// The clock reads 0, 3, 3600, 3601, 7201 and 7202 s; the records come at 0, 3601 and 7202, so a
// gap of exactly 3600 s since the last record is not enough.
TEST(MonitorLoop, FreeSpaceIsRecordedHourly) {
    Rig rig;
    struct Step {
        std::chrono::seconds later;
        bool records;
    } steps[] = {{0s, true}, {3s, false}, {3597s, false}, {1s, true}, {3600s, false}, {1s, true}};
    for (const auto& step : steps) {
        rig.log.clear();
        rig.pass(snapshotAt(0.1), step.later);
        bool recorded = std::find(rig.log.begin(), rig.log.end(), "freeSpace") != rig.log.end();
        EXPECT_EQ(recorded, step.records) << step.later.count();
    }
}

// The stored actions come back newest first (pids 3, 2, 1 by time), and the core reverses them to
// keep them oldest first.
TEST(MonitorLoop, ActionsAreKeptOldestFirst) {
    Rig rig;
    auto action = [](int i) {
        return WelmoStore::Action{test_snapshots::at("2026-12-12T12:00:00Z") + std::chrono::seconds(i),
                                  "owner",
                                  "quit_app",
                                  i,
                                  "p" + std::to_string(i),
                                  "menu"};
    };
    rig.storedActions = {action(3), action(2), action(1)};
    rig.pass(snapshotAt(0.1));
    ASSERT_EQ(rig.core->actions().size(), 3u);
    EXPECT_EQ(rig.core->actions().front().pid, 1);
    EXPECT_EQ(rig.core->actions().back().pid, 3);
}

// start registers the hotkey, schedules the keeper, and turns on longRunningCaller before it
// observes termination. It then takes one sample, whose status write runs inline, and starts the
// timer last; that sample's apply stays on the unrun main queue.
TEST(MonitorLoop, StartRunsItsStepsInOrder) {
    Rig rig;
    rig.next = {snapshotAt(0.1)};
    ProcessTable::longRunningCaller = false;
    MonitorCore::StartHooks hooks;
    hooks.scheduleKeeper = [&] { rig.log.push_back("scheduleKeeper"); };
    hooks.observeTermination = [&] {
        rig.log.push_back(ProcessTable::longRunningCaller ? "observe (app mode)" : "observe");
    };
    hooks.startTimer = [&] { rig.log.push_back("timer"); };
    rig.core->start(hooks);
    EXPECT_EQ(rig.log, (Log{"hotkey", "scheduleKeeper", "observe (app mode)", "sample", "status", "timer"}));
}

// With no preset applied, willTerminate does not ask the helper to reset; after boost is applied
// it resets once.
TEST(MonitorLoop, TerminationHandsTheFansBackOnlyWhenAPresetIsOn) {
    Rig rig;
    rig.pass(snapshotAt(0.1));
    ASSERT_TRUE(rig.core->fans());
    rig.core->willTerminate();
    EXPECT_TRUE(rig.fanHelper.callsOf("resetAll").empty());

    rig.core->fans()->apply(FanPreset::boost, rig.core->fans()->lastFans);
    rig.core->willTerminate();
    EXPECT_EQ(rig.fanHelper.callsOf("resetAll").size(), 1u);
}

// Inert services have no fan maker, so no controller is made, and willTerminate must still run
// without one.
TEST(MonitorLoop, WithoutAFanMakerThereIsNoController) {
    auto services = MonitorServices::inert();
    services.sample = [] { return snapshotAt(0.2); };
    ManualQueue main;
    MonitorCore core(services, main, std::make_unique<InlineExecutor>());
    core.sample();
    main.runAll();
    EXPECT_FALSE(core.fans());
    core.willTerminate();
}

// Making a preview takes two samples one second apart and reads the actions, but writes neither
// status nor widget. It also sets longRunningCaller.
TEST(MonitorLoop, PreviewSamplesTwiceAndWritesNothing) {
    Rig rig;
    rig.next = {snapshotAt(0.1), snapshotAt(0.2), snapshotAt(0.3), snapshotAt(0.4)};
    // The third reading has no sensor report, so of the two extra samples taken below only the
    // fourth adds traffic.
    rig.next[2].sensors.reset();
    ProcessTable::longRunningCaller = false;
    auto preview = MonitorCore::preview(rig.services());
    EXPECT_TRUE(ProcessTable::longRunningCaller);
    EXPECT_TRUE(preview->isPreview());
    EXPECT_EQ(rig.log, (Log{"sample", "sleep 1", "sample", "actions"}));
    // The second reading is the one shown, and only one history point is kept from the two
    // samples.
    EXPECT_EQ(preview->snapshot()->metrics.cpu.usage, 0.2);
    EXPECT_EQ(preview->history().points.size(), 1u);
    EXPECT_TRUE(preview->traffic().samples.empty());

    rig.log.clear();
    // previewSample(n) takes n more samples, each after a one-second sleep; with 0 it does
    // nothing.
    preview->previewSample(0);
    EXPECT_TRUE(rig.log.empty());
    preview->previewSample(2);
    EXPECT_EQ(rig.log, (Log{"sleep 1", "sample", "sleep 1", "sample"}));
    EXPECT_EQ(preview->snapshot()->metrics.cpu.usage, 0.4);
    // Only the sample with a sensor report adds to the traffic.
    EXPECT_EQ(preview->traffic().samples.size(), 1u);
    // A preview monitor never samples on its own.
    preview->sample();
    EXPECT_EQ(rig.samples, 4);
}

// The suggestion has a fixed source, reason and status, and names at most the first three programs
// in the given order, passing over those in the AI-agent, AI-task and system categories.
TEST(MonitorLoop, PreviewSuggestionNamesTheFirstThreeOwnPrograms) {
    using test_snapshots::app;
    struct Case {
        std::vector<AppGroup> apps;
        std::vector<std::string> names;
    } cases[] = {
        {{}, {}},
        {{app("Claude", 50, 1, ProcessCategory::aiAgent), app("node", 40, 1, ProcessCategory::aiTask)}, {}},
        {{app("Claude", 50, 1, ProcessCategory::aiAgent), app("Safari", 40, 2),
          app("kernel", 30, 1, ProcessCategory::system), app("Mail", 20, 3), app("Xcode", 10, 4),
          app("Notes", 5, 5)},
         {"Safari", "Mail", "Xcode"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto s = snapshotAt(0.1);
        s.apps = c.apps;
        rig.next = {s, s};
        auto preview = MonitorCore::preview(rig.services());
        preview->previewSuggestion();
        ASSERT_TRUE(preview->suggestion());
        const auto& suggestion = *preview->suggestion();
        EXPECT_EQ(suggestion.source, "ai");
        EXPECT_EQ(suggestion.reason, "Собираю проект: нужно ~4 ГБ памяти и все ядра.");
        EXPECT_EQ(suggestion.status, "pending");
        std::vector<std::string> names;
        for (const auto& item : suggestion.items) {
            names.push_back(item.name);
        }
        EXPECT_EQ(names, c.names);
    }
    // Before any snapshot: a suggestion with no items.
    Rig rig;
    rig.core->previewSuggestion();
    EXPECT_TRUE(rig.core->suggestion()->items.empty());
}

TEST(MonitorLoop, GoingAwayWithASampleInFlight) {
    Rig rig;
    auto services = rig.services();
    rig.next = {snapshotAt(0.1)};
    {
        // This core uses a real serial queue, so the sample runs on that queue's own thread rather
        // than inline.
        auto core =
            std::make_unique<MonitorCore>(services, rig.main, std::make_unique<SerialQueue>("welmo.sampler"));
        core->sample();
    }
    // The sample finished before the monitor went; its apply finds no monitor and does nothing.
    EXPECT_EQ(rig.samples, 1);
    EXPECT_EQ(rig.main.pending(), 1u);
    rig.main.runAll();
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "widget"), 0);
}

// Uses the application's real services, writing files into a temporary folder through overridden
// folders.
TEST(MonitorLoop, OneSampleWritesTheStatusFileThenTheWidgetFile) {
    platform::fake::TempDir tmp;
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(),
                                              std::make_shared<platform::fake::FakeFolders>(tmp.path()));
    WelmoStore::setDirectory(platform::joinPath(platform::folders()->applicationSupport(), "TovikWelmo"));
    auto services = MonitorServices::application();
    auto snapshot = snapshotAt(0.3, LoadLevel::busy);
    // Stamped with the current time in whole seconds, not with the fixed test time.
    snapshot.metrics.timestamp = welmo::wholeSeconds(welmo::Clock::now());
    services.sample = [snapshot] { return snapshot; };
    ManualQueue main;
    MonitorCore core(services, main, std::make_unique<InlineExecutor>());

    core.sample();
    // The sampler queue has written the status file; the widget waits for the main queue.
    auto status = WelmoStore::readStatus(60);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->metrics.cpu.usage, 0.3);
    ASSERT_TRUE(WidgetSnapshot::fileURL());
    // The widget file does not exist until the main queue runs the apply.
    EXPECT_FALSE(platform::pathExists(*WidgetSnapshot::fileURL()));
    main.runAll();
    auto widget = WidgetSnapshot::read();
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->level, LoadLevel::busy);
    EXPECT_EQ(widget->cpu, 0.3);
    // The first applied sample records the free space of every volume in the disk history.
    auto change = DiskHistory::freeChange("/", 0, welmo::Clock::now() + std::chrono::hours(2), 1);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->bytes, -200 * test_snapshots::GiB);
}
