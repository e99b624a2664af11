// A real program started from a fixture desktop entry and install folder: the companion tool lists
// it by the entry's name, an AI tool's quit request names it, the owner's quit flow ends it, and the
// automatic suggestion offers it. The program is a copy of dd holding 1.1 GiB, so it is heavy
// enough to be a quit candidate without depending on the processor.

#include "core/apps/InstalledPrograms.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/DesktopEntries.hpp"
#include "tests/requests/RequestsFixture.hpp"
#include "tests/tovwelmo/BuiltTool.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
namespace fs = std::filesystem;

namespace {

constexpr const char* kID = "org.example.Heavy.desktop";

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The installed program, running: it reads 1.1 GiB into one buffer and then blocks writing it to
// a pipe nobody reads.
class HeavyProgram {
  public:
    explicit HeavyProgram(const std::string& program) {
        if (::pipe2(out_, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out_[1], 1);
            ::execl(program.c_str(), "heavy-app", "if=/dev/zero", "bs=1100M", "count=1", nullptr);
            ::_exit(127);
        }
        ::close(out_[1]);
    }
    ~HeavyProgram() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
    }
    int32_t pid() const { return pid_; }
    bool heavy() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("RssAnon:", 0) == 0) {
                return std::stoull(line.substr(8)) * 1024 >= (uint64_t(1) << 30);
            }
        }
        return false;
    }
    // The signal that ended it, once it ended.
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

class DesktopProgram : public ::testing::Test, public testing_requests::RequestsFixture {
  protected:
    std::string home = tmp / "home";
    std::string data = home + "/data";
    std::string install = tmp / "opt/heavy";
    std::string icon = data + "/icons/hicolor/22x22/apps/heavy-app.png";
    std::unique_ptr<HeavyProgram> program;
    std::optional<platform::ScopedOverride<const platform::DesktopEntries>> entries;
    platform::ScopedOverride<const platform::Apps> linuxApps{platform::appsSlot(), platform::makeLinuxApps()};

    void SetUp() override {
        fs::create_directories(install);
        fs::copy_file("/bin/dd", install + "/heavy-app");
        fs::create_directories(data + "/applications");
        std::ofstream(data + "/applications/" + kID)
            << "[Desktop Entry]\nType=Application\nName=Heavy App\nName[ru]=Тяжёлая\n"
            << "Exec=\"" << install << "/heavy-app\" if=/dev/zero %U\nIcon=heavy-app\n";
        fs::create_directories(fs::path(icon).parent_path());
        std::ofstream(data + "/icons/hicolor/index.theme")
            << "[Icon Theme]\nName=Hicolor\nDirectories=22x22/apps\n\n[22x22/apps]\nSize=22\n";
        std::ofstream(icon) << "png";

        platform::DesktopSearch search;
        search.dataFolders = {data};
        search.home = home;
        search.programFolders = {"/usr/bin", "/bin"};
        entries.emplace(platform::desktopEntriesSlot(), platform::makeLinuxDesktopEntries(search));
        // The store the tool writes to, in the data folder it is given.
        WelmoStore::setDirectory(data + "/TovikWelmo");

        program = std::make_unique<HeavyProgram>(install + "/heavy-app");
        ASSERT_GT(program->pid(), 0);
        // Each of its pages is a fault the kernel serves: seconds on a quiet machine of this kind,
        // minutes on a loaded one.
        ASSERT_TRUE(waitFor([&] { return program->heavy(); }, std::chrono::seconds(240)))
            << "the program holds its 1.1 GiB";
    }

    // The owner answers "Закрыть" on the shown suggestion's item for the program, and it ends.
    void quitShownProgram() {
        ASSERT_TRUE(monitor.suggestion());
        const auto& items = monitor.suggestion()->items;
        auto item = std::find_if(items.begin(), items.end(),
                                 [&](const QuitSuggestion::Item& i) { return i.bundlePath == install; });
        ASSERT_NE(item, items.end());
        EXPECT_EQ(item->name, "Heavy App");
        EXPECT_EQ(item->mainPid, program->pid());
        EXPECT_EQ(item->bundleID, kID);
        // The panel's row shows the entry's icon for the item.
        auto app = platform::desktopEntries()->application(item->bundlePath);
        ASSERT_TRUE(app);
        EXPECT_EQ(platform::desktopEntries()->iconFile(*app, 22), icon);

        requests->quitApp(*item);
        std::optional<int> signal;
        ASSERT_TRUE(waitFor([&] { return (signal = program->endedBy()).has_value(); }));
        EXPECT_EQ(*signal, SIGTERM) << "asked politely";
        EXPECT_EQ(kinds().back(), "quit_app");
        EXPECT_EQ(background.work.size(), 1u) << "the quit is watched";
    }
};

TEST_F(DesktopProgram, TheToolListsItAndTheOwnerQuitsItOnAnAIRequest) {
    auto status = testing_tovwelmo::runTool(home, {"status", "--interval", "0.5"});
    ASSERT_EQ(status.exitCode, 0) << status.error;
    auto json = json::parse(status.output);
    ASSERT_TRUE(json) << status.output;
    const auto& candidates = (*json)["owner_apps_quit_candidates"];
    auto found = std::find_if(candidates.begin(), candidates.end(),
                              [](const auto& c) { return c["name"] == "Heavy App"; });
    ASSERT_NE(found, candidates.end()) << status.output;
    EXPECT_EQ((*found)["main_pid"], program->pid());
    EXPECT_EQ((*found)["bundle_id"], kID);
    EXPECT_EQ((*found)["category"], "user_app");

    // The uninstall listing's running check sees it too.
    EXPECT_TRUE(Uninstall::runningAppPaths().count(install));
    EXPECT_EQ(Uninstall::runningPids(install), std::vector<int32_t>{program->pid()});

    auto filed =
        testing_tovwelmo::runTool(home, {"suggest-quit", "--reason", "a build needs memory", "heavy app"});
    ASSERT_EQ(filed.exitCode, 0) << filed.error;
    auto pending = WelmoStore::pendingQuitSuggestions();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].source, "ai");
    for (auto& p : pending) {
        p.created = now; // the fixture's clock
        WelmoStore::submitQuitSuggestion(p);
    }
    requests->quit();
    quitShownProgram();
    EXPECT_EQ(WelmoStore::quitSuggestion(pending[0].id)->quit, std::vector<std::string>{"Heavy App"});
}

TEST_F(DesktopProgram, TheAutomaticSuggestionOffersIt) {
    WelmoSnapshot s = Sampler::snapshotOnce(WelmoConfig::defaults(), 0.5);
    const auto& candidates = s.assessment.quitCandidates;
    ASSERT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [&](const AppGroup& g) { return g.bundlePath == install; }));
    // The machine as overloaded, with room on the disk.
    s.assessment.level = LoadLevel::overloaded;
    s.metrics.cpu.usage = 0.95;
    s.metrics.volumes = {{"/", "Disk", 500 * testing_requests::kGiB, 100 * testing_requests::kGiB}};
    pass(s);
    advance(31);
    pass(s);
    ASSERT_TRUE(monitor.suggestion());
    EXPECT_EQ(monitor.suggestion()->source, "welmo");
    quitShownProgram();
}

} // namespace
