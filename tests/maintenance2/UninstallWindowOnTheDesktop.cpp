// The uninstall window on a real X server with programs installed in a test home: a running copy is
// quit first (forced once the polite quit has been ignored for the window's wait), the program and
// the leftovers it owns go to the Trash and come back from it, the log says so, a remembered
// failure is retried, and an AI request is answered exactly once.

#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/requests/ui/RequestWindows.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "XDisplay.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/common/Json.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/CStrings.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace welmo;
using namespace welmo::test;

namespace {

namespace fs = std::filesystem;

// A program started by the test and reaped the moment it ends, as the desktop's launcher would: an
// ended copy never lingers as a zombie that still seems to run from its bundle.
class RunningCopy {
  public:
    // The argument array is built before the fork, so the child only opens /dev/null, redirects
    // its descriptors and calls execv.
    explicit RunningCopy(const std::vector<std::string>& args) {
        auto argv = platform::fake::cStrings(args);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Standard input, output and error all go to /dev/null, so the shell neither waits on
            // the terminal nor writes into the test's output.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // The reaper blocks in waitpid and retries only on EINTR. Once waitpid returns for any
        // other reason, ended_ is set, so running() turns false only after the process can no
        // longer be seen.
        reaper_ = std::thread([this] {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
        });
    }
    // A copy still running is killed; join then waits until the reaper has reaped it, so the
    // object never outlives its process.
    ~RunningCopy() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
        }
        reaper_.join();
    }
    // Copies are forbidden because the reaper thread captures this.
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;
    bool running() const { return !ended_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    // Atomic because the reaper thread writes it while the test thread reads it.
    std::atomic<bool> ended_{false};
    std::thread reaper_;
};

// Parent folders are created first; the stream truncates any existing file.
void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

struct DesktopHome : ::testing::Test {
    XDisplay& x = XDisplay::shared();
    platform::fake::TempDir tmp;
    // Optional so that it is emplaced only in SetUp, after the check that may skip the test.
    std::optional<platform::ScopedOverride<const platform::Folders>> folders;
    std::string home = tmp / "home";
    std::string bundle = home + "/Applications/Sketcher.app";
    std::string cache = home + "/Library/Caches/com.example.Sketcher";
    std::string prefs = home + "/Library/Preferences/com.example.Sketcher.plist";
    // Found through the bundle's display name only: listed for the owner to check, not chosen.
    std::string byName = home + "/Library/Application Support/Sketch Pad";
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    std::unique_ptr<QtScheduler> mainQueue;
    std::unique_ptr<UninstallWindow> window;
    // Cleared in TearDown after the window; each destructor kills a copy still running and joins
    // its reaper.
    std::vector<std::unique_ptr<RunningCopy>> programs;

    void SetUp() override {
        // Without a usable X display the test is skipped, with the reason that skipped holds.
        if (!x.skipped.empty()) {
            GTEST_SKIP() << x.skipped;
        }
        // The folder override makes home-relative folders resolve inside tmp, and the store
        // directory is set there too. Each test therefore starts with an empty log and no
        // remembered failures.
        folders.emplace(platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(tmp.path()));
        WelmoStore::setDirectory(tmp / "store");
        // The program: a shell as its own executable, inside its bundle, so that it runs from there.
        fs::create_directories(bundle + "/Contents/MacOS");
        // The identifier leads to the cache and preferences, and the display name "Sketch Pad" to
        // byName. It differs from the executable's name, so the name-only match is exercised.
        write(
            bundle + "/Contents/Info.plist",
            R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
            R"(<string>com.example.Sketcher</string><key>CFBundleShortVersionString</key><string>3.2</string>)"
            R"(<key>CFBundleName</key><string>Sketch Pad</string>)"
            R"(</dict></plist>)");
        // A copy of bash is the bundle's executable, so a running copy's executable path lies
        // inside the bundle and runningPids(bundle) can find it.
        fs::copy_file("/bin/bash", bundle + "/Contents/MacOS/Sketcher");
        // 4096 bytes give the leftover a size above zero.
        write(cache + "/cache.db", std::string(4096, 'c'));
        write(prefs, "<plist/>");
        write(byName + "/notes.txt", "mine?");
        mainQueue = std::make_unique<QtScheduler>(x.app.get());
        window = std::make_unique<UninstallWindow>(UninstallServices::application(), settings, *mainQueue);
    }
    // The window goes first, so it stops acting on the programs before they are killed.
    void TearDown() override {
        window.reset();
        programs.clear();
    }

    // Starts the program; a stubborn one ignores the polite quit.
    RunningCopy& start(bool stubborn) {
        // Both scripts loop forever and end only by a signal; trap '' TERM makes the stubborn one
        // ignore the polite SIGTERM.
        std::string script =
            stubborn ? "trap '' TERM; while :; do sleep 0.2; done" : "while :; do sleep 0.2; done";
        programs.push_back(std::make_unique<RunningCopy>(
            std::vector<std::string>{bundle + "/Contents/MacOS/Sketcher", "-c", script}));
        return *programs.back();
    }
    UninstallModel& model() { return window->model(); }
    // Null when the window has not been built yet.
    template <class W = QWidget> W* find(const char* name) {
        return window->window() ? window->window()->findChild<W*>(name) : nullptr;
    }
    // Settled means nothing is loading, searching for leftovers, removing or quitting.
    bool settled() {
        return !model().loading() && !model().findingLeftovers() && !model().running() &&
               model().quitting().empty();
    }
    void showSketcher() {
        window->show(std::nullopt, bundle, false);
        ASSERT_TRUE(eventually([&] { return settled() && model().selected(); }));
        ASSERT_EQ(model().selected()->path, bundle);
    }
    std::vector<WelmoStore::Action> actions(const std::string& kind) {
        std::vector<WelmoStore::Action> out;
        for (const auto& a : WelmoStore::readActions(100)) {
            if (a.kind == kind) {
                out.push_back(a);
            }
        }
        return out;
    }
    // The trashed items by their original paths, from the Trash's info files.
    std::map<std::string, std::string> trashed() {
        std::map<std::string, std::string> items;
        std::string trash = home + "/.local/share/Trash";
        std::error_code ec;
        for (const auto& info : fs::directory_iterator(trash + "/info", ec)) {
            std::ifstream in(info.path());
            std::string line, original;
            while (std::getline(in, line)) {
                // rfind with position 0 is a prefix test.
                if (line.rfind("Path=", 0) == 0) {
                    original =
                        QUrl::fromPercentEncoding(QByteArray::fromStdString(line.substr(5))).toStdString();
                }
            }
            // stem() drops ".trashinfo", leaving the item's name in files/.
            std::string stem = info.path().stem().string();
            items[original] = trash + "/files/" + stem;
        }
        return items;
    }
};

TEST_F(DesktopHome, ARunningProgramIsForcedOutAfterTheWaitAndGoesToTheTrashWithItsLeftovers) {
    auto& program = start(true);
    // The window is shown only once the process runs from the bundle, so the listing can mark it
    // running.
    ASSERT_TRUE(eventually([&] { return !Uninstall::runningPids(bundle).empty(); }));
    showSketcher();
    EXPECT_TRUE(model().selected()->running);
    ASSERT_TRUE(find<QLabel>("runningNote"));
    // Found by identifier: chosen; found by name only: listed, not chosen.
    EXPECT_EQ(model().chosen(), (std::set<std::string>{cache, prefs}));
    // The three leftovers are the cache, the preferences and byName.
    ASSERT_EQ(model().leftovers().size(), 3u);

    // The polite quit is ignored for the whole wait: nothing is removed.
    auto* remove = find<QPushButton>("mainButton");
    ASSERT_TRUE(remove && remove->isEnabled());
    EXPECT_EQ(remove->text(), "Переместить в Корзину");
    remove->click();
    EXPECT_TRUE(model().running());
    // The longer limit leaves room for the window's whole wait for the polite quit to run out.
    ASSERT_TRUE(eventually([&] { return !model().running(); }, 60));
    EXPECT_EQ(model().message(),
              "«Sketcher» не закрылась. Отметьте «Закрыть принудительно» и попробуйте снова.");
    // SIGTERM was ignored, so the copy and the bundle are untouched.
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(fs::exists(bundle));
    EXPECT_TRUE(trashed().empty());

    // The window must settle after the refused attempt before the checkbox is used.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    auto* force = find<QCheckBox>("forceQuit");
    ASSERT_TRUE(force);
    force->click();
    EXPECT_TRUE(model().forceQuit());
    EXPECT_EQ(find<QLabel>("runningNote")->text().toStdString(),
              "Программа открыта: Welmo закроет её принудительно, несохранённые документы пропадут.");
    ASSERT_TRUE(find<QPushButton>("mainButton")->isEnabled());
    find<QPushButton>("mainButton")->click();
    ASSERT_TRUE(model().running());
    ASSERT_TRUE(eventually([&] { return !model().running(); }, 60));
    ASSERT_TRUE(model().message());
    // rfind(prefix, 0) == 0 checks only the start, since the size text after it varies. "2" counts
    // the cache and preferences.
    EXPECT_EQ(model().message()->rfind("«Sketcher» в Корзине вместе с файлами: 2. Место (", 0), 0u)
        << *model().message();
    EXPECT_FALSE(model().failed());
    EXPECT_TRUE(eventually([&] { return !program.running(); }));
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(prefs));
    // byName was listed but not chosen, so it stays.
    EXPECT_TRUE(fs::exists(byName));
    ASSERT_TRUE(eventually([&] { return settled(); }));
    for (const auto& a : model().apps()) {
        EXPECT_NE(a.path, bundle);
    }

    auto log = actions("uninstall");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_EQ(log[0].name, "Sketcher");
    // With no request, the window was opened from the menu, and the log's detail says so.
    EXPECT_NE(log[0].detail.find("menu"), std::string::npos) << log[0].detail;

    // Everything can be put back from the Trash, where it came from.
    auto items = trashed();
    // The bundle, the cache and the preferences; renaming each back restores it.
    ASSERT_EQ(items.size(), 3u);
    for (const auto& [original, inTrash] : items) {
        ASSERT_TRUE(fs::exists(inTrash)) << inTrash;
        fs::rename(inTrash, original);
    }
    EXPECT_TRUE(fs::exists(bundle + "/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(cache + "/cache.db"));
    EXPECT_TRUE(fs::exists(prefs));
}

TEST_F(DesktopHome, TheQuitButtonsEndARunningCopyAndAreLogged) {
    // A copy that is not stubborn ends on the polite quit.
    start(false);
    ASSERT_TRUE(eventually([&] { return !Uninstall::runningPids(bundle).empty(); }));
    showSketcher();
    // The window finds the copy running with its own look at the processes, which a loaded
    // machine may give after the listing: the quit buttons come with it.
    ASSERT_TRUE(eventually([&] { return settled() && model().selected() && model().selected()->running; }));
    auto* quit = find<QPushButton>("quitApp");
    ASSERT_TRUE(quit);
    quit->click();
    ASSERT_TRUE(eventually([&] { return model().quitting().empty() && !model().selected()->running; }, 60));
    EXPECT_FALSE(model().message());
    EXPECT_TRUE(Uninstall::runningPids(bundle).empty());

    // A stubborn copy needs the force button.
    start(true);
    window->show(std::nullopt, bundle, false);
    ASSERT_TRUE(eventually([&] { return settled() && model().selected() && model().selected()->running; }));
    auto* force = find<QPushButton>("forceQuitApp");
    ASSERT_TRUE(force);
    force->click();
    ASSERT_TRUE(eventually([&] { return model().quitting().empty() && !model().selected()->running; }, 60));

    auto log = actions("quit_app");
    // Both quits are logged: the polite one and the forced one.
    ASSERT_EQ(log.size(), 2u);
    // The log reads newest first.
    EXPECT_EQ(log[1].detail, "uninstall window");
    EXPECT_EQ(log[0].detail, "force · uninstall window");
    EXPECT_EQ(log[0].name, "Sketcher");
    EXPECT_GT(log[0].pid, 1);
}

TEST_F(DesktopHome, ARememberedFailureIsOfferedAndRetriedToTheTrash) {
    // A single failure of kind other, owned by "Sketcher", is saved to the JSON file in the store
    // directory.
    Uninstall::saveFailures(
        {{byName, "Operation not permitted", Uninstall::Failure::Kind::other, "Sketcher"}});
    ASSERT_TRUE(fs::exists(WelmoStore::directory() + "/uninstall-leftovers.json"));
    // The third argument offers the remembered failures.
    window->show(std::nullopt, std::nullopt, true);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(model().message(),
              "Удаление «Sketcher» не завершилось, а доступ к оставшимся файлам теперь есть. "
              "Нажмите «Повторить».");
    auto* panel = find<QWidget>("failurePanel");
    ASSERT_TRUE(panel && panel->isVisible());
    auto* retry = find<QPushButton>("retry");
    ASSERT_TRUE(retry && retry->isEnabled());
    retry->click();
    ASSERT_TRUE(eventually([&] { return !model().retrying(); }, 60));
    ASSERT_TRUE(model().message());
    EXPECT_EQ(model().message()->rfind("Остатки удалены: 1, ", 0), 0u) << *model().message();
    EXPECT_TRUE(model().remaining().empty());
    EXPECT_FALSE(fs::exists(byName));
    // The file goes away once nothing is remembered.
    EXPECT_FALSE(fs::exists(WelmoStore::directory() + "/uninstall-leftovers.json"));
    EXPECT_EQ(trashed().count(byName), 1u);
    auto log = actions("uninstall");
    ASSERT_EQ(log.size(), 1u);
    // A retry's log detail ends in " · retry".
    EXPECT_TRUE(log[0].detail.ends_with(" · retry")) << log[0].detail;
    // Either the panel held from before is hidden, or the one found now is, so a rebuilt panel
    // also passes.
    EXPECT_TRUE(
        eventually([&] { return !panel->isVisible() || !find<QWidget>("failurePanel")->isVisible(); }));
}

TEST_F(DesktopHome, AnAIRequestOpensTheWindowAndClosingItDeclinesOnce) {
    Uninstall::App sketcher;
    sketcher.name = "Sketcher";
    sketcher.path = bundle;
    auto request = UninstallSuggestion::make("the disk is nearly full", sketcher);
    // The request is stored as pending.
    ASSERT_TRUE(WelmoStore::submitUninstallSuggestion(request));

    // The mailbox's way in: the request window set hands it to this window.
    InlineExecutor queue;
    // The cleanup controller, with an inline executor and a factory returning null, exists only to
    // build the request window set.
    CleanupWindowController cleanup(CleanupServices{}, queue,
                                    [](CleanupWindowController&) { return nullptr; });
    RequestWindowsView requests(
        cleanup, [] { return true; }, nullptr);
    requests.setUninstallWindows(window.get());
    requests.showUninstall(request, std::nullopt, false);
    ASSERT_TRUE(requests.uninstallVisible());
    ASSERT_TRUE(eventually([&] { return settled() && model().selected(); }));
    EXPECT_EQ(requests.uninstallRequest()->id, request.id);
    auto* title = find<QLabel>("bannerTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text().toStdString(), "AI предлагает удалить «Sketcher»");
    EXPECT_EQ(model().selected()->path, bundle);

    // Closing through «done» answers the request once, as not removed; the bundle stays.
    find<QPushButton>("done")->click();
    EXPECT_FALSE(requests.uninstallVisible());
    auto answered = WelmoStore::uninstallSuggestion(request.id);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, "answered");
    EXPECT_FALSE(answered->removed);
    EXPECT_TRUE(WelmoStore::pendingUninstallSuggestions().empty());
    EXPECT_TRUE(fs::exists(bundle));

    // Shown again from the menu and closed: nothing more is answered or logged.
    window->show(std::nullopt, std::nullopt, false);
    window->window()->close();
    EXPECT_EQ(actions("declined").size(), 1u);
    EXPECT_EQ(actions("declined")[0].detail, "the disk is nearly full");

    // While the application ends a pending request stays pending.
    auto next = UninstallSuggestion::make("again", sketcher);
    ASSERT_TRUE(WelmoStore::submitUninstallSuggestion(next));
    requests.showUninstall(next, std::nullopt, false);
    // terminating() comes before the close, so the new request is neither answered nor declined.
    requests.terminating();
    window->window()->close();
    EXPECT_EQ(WelmoStore::uninstallSuggestion(next.id)->status, "pending");
    EXPECT_EQ(actions("declined").size(), 1u);
}

TEST_F(DesktopHome, AnApprovedRequestIsAnsweredWithItsRemovalAndItsReasonIsLogged) {
    Uninstall::App sketcher;
    sketcher.name = "Sketcher";
    sketcher.path = bundle;
    auto request = UninstallSuggestion::make("the build needs the space", sketcher);
    ASSERT_TRUE(WelmoStore::submitUninstallSuggestion(request));
    window->show(request, std::nullopt, false);
    ASSERT_TRUE(eventually([&] { return settled() && model().selected(); }));

    find<QPushButton>("mainButton")->click();
    ASSERT_TRUE(eventually([&] { return !model().running(); }, 60));
    EXPECT_FALSE(fs::exists(bundle));
    auto answered = WelmoStore::uninstallSuggestion(request.id);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, "answered");
    EXPECT_TRUE(answered->removed);
    // The bundle went to the Trash, so deleted stays false while bytes counts what was freed.
    EXPECT_EQ(answered->deleted, false);
    EXPECT_GT(answered->bytes, 0);
    EXPECT_TRUE(answered->answeredAt);
    EXPECT_TRUE(WelmoStore::pendingUninstallSuggestions().empty());
    auto log = actions("uninstall");
    ASSERT_EQ(log.size(), 1u);
    // The log detail ends with the request's reason.
    EXPECT_TRUE(log[0].detail.ends_with(" · по просьбе AI: the build needs the space")) << log[0].detail;

    // The request was answered by its removal: closing the window declines nothing.
    window->window()->close();
    EXPECT_TRUE(actions("declined").empty());
    EXPECT_TRUE(WelmoStore::uninstallSuggestion(request.id)->removed);
}

} // namespace
