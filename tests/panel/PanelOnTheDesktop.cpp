// The menu panel on an X server of the test's own, clicked with xdotool as the owner clicks: a
// program row's quit button quits a real program started from a fixture desktop entry, through the
// quit panel's own rules; an AI task's stop button stops a real process an agent started, and the
// action log names the owner's reason.

#include "PanelPages.hpp"
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"
#include "Tovik_Welmo/requests/model/OwnerStop.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Apps.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/fake/StartedChild.hpp"
#include "tests/maintenance2/XDisplay.hpp"

#include <QToolButton>
#include <QWindow>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace welmo;
using namespace welmo::test_panel;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryID = "org.example.Heavy.desktop";
constexpr const char* kXdotool = "/usr/bin/xdotool";
const std::string kAgentName = "welmoagent";

// Returns the whole "RssAnon:" line of /proc/<pid>/status, or an empty string when the process has
// gone or the line is absent. rfind from position 0 is a prefix test.
std::string anonymousOf(int32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            return line;
        }
    }
    return {};
}

bool holdsMemory(int32_t pid, uint64_t bytes) {
    std::string line = anonymousOf(pid);
    // substr(8) drops "RssAnon:", and stoull skips the leading blanks and stops at " kB". The
    // figure is in kB, so "RssAnon:   409600 kB" gives 409600 * 1024 = 419430400, which is 400 <<
    // 20. The empty check keeps stoull from throwing on a missing line.
    return !line.empty() && std::stoull(line.substr(8)) * 1024 >= bytes;
}

// A program forked by the test that fills a buffer and then blocks writing it to a pipe nobody
// reads; reaped by the test.
class Filler {
  public:
    // If pipe2 fails, pid_ stays -1 and the test's pid check fails. The child's copy of the read
    // end closes at exec through O_CLOEXEC, but dup2's fd 1 does not. dd reads one block of the
    // given size and then blocks, because the parent holds the read end open and never reads it.
    // While it blocks, it holds the whole buffer in memory.
    Filler(const std::string& program, const char* name, const char* size) {
        if (::pipe2(out_, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out_[1], 1);
            ::execl(program.c_str(), name, "if=/dev/zero", size, "count=1", nullptr);
            ::_exit(127);
        }
        ::close(out_[1]);
    }
    // The process is killed and reaped only if endedBy has not reaped it already. The read end is
    // closed last, since closing it earlier would end a blocked write with SIGPIPE.
    ~Filler() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
    }
    int32_t pid() const { return pid_; }
    // This is a non-blocking wait. It returns nullopt while the program runs, and also on any call
    // after the one that reaped it. It returns the signal number if a signal ended the program,
    // and 0 for any normal exit, including the child's 127.
    std::optional<int> endedBy() {
        int status = 0;
        if (reaped_ || ::waitpid(pid_, &status, WNOHANG) != pid_) {
            return std::nullopt;
        }
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

  private:
    int out_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The owner's actions as the application carries them out: the quit through the owner's quit
// rules, the stop through the process control with the owner's reason.
struct DesktopActions final : PanelActions {
    explicit DesktopActions(OwnerRequests& requests) : requests(requests) {}
    // "menu" becomes the detail of the logged action, which the quit test checks. force is passed
    // on unchanged.
    void quitApp(const AppGroup& app, bool force) override {
        requests.quitRunningApp(app.name, app.bundlePath, app.bundleID, app.mainPid, "menu", force);
    }
    void stopProcess(int32_t pid) override {
        // Each result is kept in order, so the stop test can check the first one.
        results.push_back(stopForOwner(pid, OwnerStopServices::application()));
    }
    OwnerRequests& requests;
    std::vector<StopResult> results;
};

// Every path sits under a temporary directory of the test's own: the store, the fake home, its
// data folder and the install folder.
struct OnTheDesktop : ::testing::Test {
    test::XDisplay& x = test::XDisplay::shared();
    platform::fake::TempDir tmp;
    std::string home = tmp / "home";
    std::string data = home + "/data";
    std::string install = tmp / "opt/heavy";
    // Optional so that SetUp can put the overrides in place only after the skip checks. They are
    // held for the fixture's lifetime.
    std::optional<platform::ScopedOverride<const platform::DesktopEntries>> entries;
    std::optional<platform::ScopedOverride<const platform::Apps>> apps;

    // The test skips when the shared X display could not be had or xdotool cannot be run.
    void SetUp() override {
        if (!x.skipped.empty()) {
            GTEST_SKIP() << x.skipped;
        }
        if (::access(kXdotool, X_OK) != 0) {
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
        }
        // The store points at the temporary folder, so readActions sees only the actions of this
        // test.
        WelmoStore::setDirectory(tmp / "store");
        fs::create_directories(install);
        // A copy of dd stands in as the program. Its executable lies under install, which is the
        // path the quit test matches against the sampler's bundlePath.
        fs::copy_file("/bin/dd", install + "/heavy-app");
        fs::create_directories(data + "/applications");
        std::ofstream(data + "/applications/" + kEntryID)
            << "[Desktop Entry]\nType=Application\nName=Heavy App\n"
            << "Exec=\"" << install << "/heavy-app\" if=/dev/zero %U\n";
        platform::DesktopSearch search;
        search.dataFolders = {data};
        search.home = home;
        search.programFolders = {"/usr/bin", "/bin"};
        // The desktop entries are searched for in this data folder alone. The entry written above,
        // whose Exec names the copied program, is then the one that names it as "Heavy App".
        entries.emplace(platform::desktopEntriesSlot(), platform::makeLinuxDesktopEntries(search));
        apps.emplace(platform::appsSlot(), platform::makeLinuxApps());
    }

    // Clicks the middle of a widget on the X server, as the owner would.
    void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        // The click goes to the widget's centre in screen coordinates, which match the X server's
        // because the panel is placed at 0,0.
        QPoint at = widget->mapToGlobal(widget->rect().center());
        ChildSpec spec{kXdotool,
                       {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}};
        // The child gets only DISPLAY and PATH. --sync waits for the pointer to arrive before the
        // click. stderr is captured so that a failure shows xdotool's message.
        std::vector<std::string> env = {"DISPLAY=" + x.display, "PATH=/usr/bin:/bin"};
        spec.environment = env;
        spec.captureError = true;
        auto ran = runChild(spec);
        ASSERT_TRUE(ran.succeeded()) << ran.error;
    }

    // The panel as a window of its own on the page, shown and settled at the top-left corner.
    std::unique_ptr<MenuPanel> showPanel(const MonitorCore& monitor, Settings& settings,
                                         PanelActions& actions) {
        auto panel = std::make_unique<MenuPanel>(monitor, settings, actions, false);
        panel->move(0, 0);
        panel->show();
        // The test waits until the window is exposed, since a click sent before the window is
        // mapped would not reach it.
        EXPECT_TRUE(test::eventually([&] {
            return panel->isVisible() && panel->windowHandle() && panel->windowHandle()->isExposed();
        }));
        return panel;
    }
};

// Returns the first descendant with this object name whose property equals the value as a
// QVariant, or nullptr.
QWidget* rowWith(QWidget& root, const char* name, const char* property, const QVariant& value) {
    for (auto* row : root.findChildren<QWidget*>(name)) {
        if (row->property(property) == value) {
            return row;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(OnTheDesktop, TheQuitButtonQuitsAProgramOfTheDesktop) {
    // bs=400M makes dd allocate and fill a 400 MiB buffer. The test waits until RssAnon shows all
    // of it.
    Filler program(install + "/heavy-app", "heavy-app", "bs=400M");
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(test::eventually([&] { return holdsMemory(program.pid(), 400u << 20); }, 60));

    // The machine as the sampler sees it: the program is an application of the desktop.
    WelmoSnapshot s = Sampler::snapshotOnce(WelmoConfig::defaults(), 0.5);
    auto group = std::find_if(s.apps.begin(), s.apps.end(),
                              [&](const AppGroup& g) { return g.bundlePath == install; });
    ASSERT_NE(group, s.apps.end()) << "the program is among the heaviest applications";
    EXPECT_EQ(group->name, "Heavy App");
    EXPECT_EQ(group->category, ProcessCategory::userApp);
    // Shown among the first six rows of the page.
    AppGroup heavy = *group;
    s.apps.erase(group);
    s.apps.insert(s.apps.begin(), heavy);

    QtScheduler main(x.app.get());
    auto services = MonitorServices::inert();
    // Every sample returns this one snapshot. sleep does nothing.
    services.sample = [s] { return s; };
    services.sleep = [](double) {};
    // The monitor reads its actions from the same store that the quit writes to. This is what the
    // last check depends on.
    services.readActions = [](size_t limit) { return WelmoStore::readActions(limit); };
    auto monitor = MonitorCore::preview(services);
    auto requests = std::make_shared<OwnerRequests>(
        RequestServices::application([] { return int64_t(0); }, [](const std::string&) {}), main);
    requests->attach(*monitor);
    DesktopActions actions(*requests);
    platform::fake::MemoryUserDefaults store;
    // Both tests open the panel on the page stored as 2.
    store.values["menuPage"] = "2";
    Settings settings(store);
    auto panel = showPanel(*monitor, settings, actions);

    QWidget* row = rowWith(panel->view(), "programRow", "bundlePath", QString::fromStdString(install));
    ASSERT_TRUE(row);
    click(row->findChild<QToolButton*>("quitButton"));
    std::optional<int> signal;
    // The assignment inside the lambda keeps the signal from the one call that reaps the process.
    ASSERT_TRUE(test::eventually([&] { return (signal = program.endedBy()).has_value(); }, 60));
    EXPECT_EQ(*signal, SIGTERM) << "asked politely";
    // The last of up to 12 logged actions is the one checked.
    auto log = WelmoStore::readActions(12);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, "quit_app");
    EXPECT_EQ(log.back().actor, "owner");
    EXPECT_EQ(log.back().name, "Heavy App");
    EXPECT_EQ(log.back().pid, program.pid());
    EXPECT_EQ(log.back().detail, "menu");
    EXPECT_EQ(monitor->actions().back().kind, "quit_app") << "the log page shows it at once";
}

TEST_F(OnTheDesktop, TheStopButtonStopsAnAITaskForTheOwner) {
    std::string agentFile = tmp / kAgentName;
    // The copied shell runs under the agent's name, and that name is listed in agentCommands. This
    // lets the sampler tell that what it starts belongs to an agent.
    fs::copy_file("/bin/sh", agentFile);
    ::chmod(agentFile.c_str(), 0755);
    WelmoConfig named = WelmoConfig::defaults();
    named.agentCommands = {kAgentName};
    // The config is saved to the store so that WelmoConfig::load below reads the agent's name.
    WelmoStore::saveJSON(named, WelmoStore::path("config.json"));
    // The agent starts a task that holds 150 MiB, enough for a row of its own.
    platform::fake::StartedChild agent(
        agentFile,
        {kAgentName, "-c", "exec >/dev/null 2>&1; dd if=/dev/zero bs=150M count=1 | sleep 300 & wait"},
        tmp.path(), {"PATH=/usr/bin:/bin"});
    // The shell silences its output and starts dd, which fills 150 MiB and blocks writing into a
    // pipe read by a sleep that never reads. The shell then waits, so it stays the parent of both.
    ASSERT_TRUE(agent);

    std::optional<ProcessSample> task;
    ASSERT_TRUE(test::eventually(
        [&] {
            WelmoSnapshot s = Sampler::snapshotOnce(WelmoConfig::load(), 0.2);
            for (const auto& t : s.aiTasks) {
                // Only a dd at or above the AI-task threshold counts. If several match, the last
                // one wins.
                if (t.name == "dd" && t.memoryBytes >= kAITaskMinBytes) {
                    task = t;
                }
            }
            return task.has_value();
        },
        60))
        << "the agent's task is seen as an AI task";

    // The panel is shown a snapshot that holds this one task and nothing else.
    WelmoSnapshot s;
    s.metrics.cpu.logicalCores = 2;
    s.aiTasks = {*task};
    QtScheduler main(x.app.get());
    auto services = MonitorServices::inert();
    services.sample = [s] { return s; };
    services.sleep = [](double) {};
    auto monitor = MonitorCore::preview(services);
    auto requests = std::make_shared<OwnerRequests>(
        RequestServices::application([] { return int64_t(0); }, [](const std::string&) {}), main);
    DesktopActions actions(*requests);
    platform::fake::MemoryUserDefaults store;
    store.values["menuPage"] = "2";
    Settings settings(store);
    auto panel = showPanel(*monitor, settings, actions);

    QWidget* row = rowWith(panel->view(), "aiTaskRow", "pid", task->pid);
    ASSERT_TRUE(row);
    click(row->findChild<QToolButton*>("stopButton"));
    // The click reaches stopForOwner through DesktopActions. The test waits for the first result.
    ASSERT_TRUE(test::eventually([&] { return !actions.results.empty(); }, 60));
    EXPECT_TRUE(actions.results[0].ok) << actions.results[0].message;
    EXPECT_EQ(actions.results[0].stopped, std::vector<int32_t>{task->pid});
    // The task counts as gone when its /proc entry has vanished or its status has no RssAnon line,
    // as is the case for a zombie.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(task->pid) + "/status") &&
                 !anonymousOf(task->pid).empty())
        << "the task has gone";

    auto log = WelmoStore::readActions(12);
    // Exactly one entry is expected, because the store is fresh for this test.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_EQ(log[0].kind, "stop_ai_process");
    EXPECT_EQ(log[0].pid, task->pid);
    EXPECT_EQ(log[0].name, "dd");
    EXPECT_EQ(log[0].detail, "SIGTERM; остановлено владельцем из меню Tovik Welmo");
    // The pipe's reader would outlive the agent: it goes with it.
    std::ifstream children("/proc/" + std::to_string(agent.pid()) + "/task/" + std::to_string(agent.pid()) +
                           "/children");
    // Each pid read from the agent's children file is killed, until the read fails at the end of
    // the file.
    for (int32_t child = 0; children >> child;) {
        ::kill(child, SIGKILL);
    }
}
