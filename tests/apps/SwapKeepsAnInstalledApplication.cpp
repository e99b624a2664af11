#include "FakeHome.hpp"
#include "TarBuilder.hpp"
#include "core/apps/SelfUpdate.hpp"
#include "core/apps/SelfUpdateDownload.hpp"
#include "core/apps/SelfUpdateSwap.hpp"
#include "platform/Files.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

namespace fs = std::filesystem;

// A bundle whose executable notes in `marks` which version was started.
void makeBundle(const std::string& path, const std::string& version, const std::string& marks) {
    fs::create_directories(path + "/Contents/MacOS");
    std::ofstream(path + "/Contents/Info.plist") << test::infoPlist(SelfUpdate::bundleID, version);
    std::string exe = path + "/Contents/MacOS/Tovik Welmo";
    std::ofstream(exe) << "#!/bin/sh\necho " << version << " >> '" << marks << "'\n";
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string versionAt(const std::string& bundle) {
    auto text = platform::readFile(bundle + "/Contents/Info.plist");
    if (!text) {
        return "<none>";
    }
    size_t at = text->rfind("<string>") + 8;
    return text->substr(at, text->find('<', at) - at);
}

// Stands for the quitting application: a child that lives until ended. Its pid stays known after
// it ended, as the script is handed the pid of an application that may already be gone.
class FakeApplication {
  public:
    FakeApplication() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) {
                ::pause();
            }
        }
    }
    ~FakeApplication() { quit(); }
    void quit() {
        if (running_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            running_ = false;
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
    bool running_ = true;
};

// Waits for the script (and the application it turned into) to end; the script's own wait is 30 s.
bool ended(pid_t script) {
    for (int i = 0; i < 600; ++i) {
        if (::waitpid(script, nullptr, WNOHANG) == script) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct SwapFixture : ::testing::Test {
    platform::fake::TempDir tmp;
    std::string installed = tmp / "Applications/Tovik Welmo.app";
    std::string marks = tmp / "started";
    std::string staged;
    std::string parked;
    test::FakeHome home{tmp.path()};

    void SetUp() override {
        staged = SelfUpdate::updateFolder() + "/new/Tovik Welmo.app";
        parked = SelfUpdate::updateFolder() + "/old.app";
        makeBundle(installed, "1.0", marks);
        makeBundle(staged, "2.0", marks);
    }

    // Runs the swap for an application that has already quit; true once the script has ended.
    bool swapAfterTheApplicationEnded(bool relaunch) {
        FakeApplication app;
        app.quit();
        return ended(SelfUpdate::swapAndRelaunch(installed, staged, app.pid(), relaunch));
    }
};

} // namespace

TEST(SwapScript, KeepsItsSixLinesAndStartsTheBundleExecutable) {
    std::string script = SelfUpdate::swapScript(true);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 5);
    EXPECT_EQ(script.substr(script.rfind('\n') + 1), "exec \"$1/Contents/MacOS/Tovik Welmo\"");
    EXPECT_EQ(script.size(), 218u);
    std::string quiet = SelfUpdate::swapScript(false);
    EXPECT_EQ(quiet.substr(quiet.rfind('\n') + 1), "true");
    EXPECT_EQ(quiet.substr(0, quiet.rfind('\n')), script.substr(0, script.rfind('\n')));
}

TEST_F(SwapFixture, MovesTheNewCopyInAfterTheApplicationEndsAndStartsIt) {
    FakeApplication app;
    pid_t script = SelfUpdate::swapAndRelaunch(installed, staged, app.pid(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(versionAt(installed), "1.0") << "swapped while the application still ran";
    app.quit();
    ASSERT_TRUE(ended(script));
    EXPECT_EQ(versionAt(installed), "2.0");
    EXPECT_FALSE(platform::pathExists(staged));
    EXPECT_FALSE(platform::pathExists(parked));
    EXPECT_EQ(platform::readFile(marks), "2.0\n");
}

TEST_F(SwapFixture, PutsTheOldCopyBackWhenTheNewOneCannotMoveAndStartsIt) {
    fs::remove_all(staged);
    FakeApplication app;
    pid_t script = SelfUpdate::swapAndRelaunch(installed, staged, app.pid(), true);
    app.quit();
    ASSERT_TRUE(ended(script));
    EXPECT_EQ(versionAt(installed), "1.0");
    EXPECT_FALSE(platform::pathExists(parked));
    EXPECT_EQ(platform::readFile(marks), "1.0\n");
}

TEST_F(SwapFixture, LeavesTheInstalledCopyWhenItCannotBeParkedAndStartsIt) {
    // The parking place cannot hold a folder, whoever runs the test: its folder is a plain file.
    std::string elsewhere = tmp / "staged/Tovik Welmo.app";
    fs::create_directories(platform::parentPath(elsewhere));
    fs::rename(staged, elsewhere);
    fs::remove_all(SelfUpdate::updateFolder());
    std::ofstream(SelfUpdate::updateFolder()) << "not a folder";
    FakeApplication app;
    app.quit();
    ASSERT_TRUE(ended(SelfUpdate::swapAndRelaunch(installed, elsewhere, app.pid(), true)));
    EXPECT_EQ(versionAt(installed), "1.0");
    EXPECT_EQ(versionAt(elsewhere), "2.0");
    EXPECT_EQ(platform::readFile(marks), "1.0\n");
}

TEST_F(SwapFixture, WithoutRelaunchSwapsAndStartsNothing) {
    // A leftover of an earlier swap that did finish goes first.
    fs::create_directories(parked + "/Contents");
    ASSERT_TRUE(swapAfterTheApplicationEnded(false));
    EXPECT_EQ(versionAt(installed), "2.0");
    EXPECT_FALSE(platform::pathExists(parked));
    EXPECT_FALSE(platform::pathExists(marks));
}

TEST_F(SwapFixture, NeverDeletesAParkedCopyWhileTheInstalledPlaceIsEmpty) {
    // An earlier swap stopped between its two moves: the parked bundle is the only copy.
    fs::rename(installed, parked);
    ASSERT_TRUE(swapAfterTheApplicationEnded(false));
    EXPECT_EQ(versionAt(installed), "2.0");
    EXPECT_FALSE(platform::pathExists(parked));
}

TEST_F(SwapFixture, RefusesAFolderItCannotWriteAndStartsNothing) {
    std::string folder = platform::parentPath(installed);
    ::chmod(folder.c_str(), 0555);
    // The superuser may write anywhere: try as nobody, who must reach the folder to be refused by it.
    bool asNobody = ::geteuid() == 0;
    if (asNobody) {
        ::chmod(tmp.path().c_str(), 0755);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    std::string message;
    try {
        SelfUpdate::swapAndRelaunch(installed, staged, ::getpid(), true);
    } catch (const SelfUpdate::Failure& e) {
        message = e.message();
    }
    if (asNobody) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(message, folder + " is not writable");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(versionAt(installed), "1.0");
    EXPECT_TRUE(platform::pathExists(staged));
    EXPECT_FALSE(platform::pathExists(marks));

    std::string missing;
    try {
        SelfUpdate::swapAndRelaunch(tmp / "Nowhere/Tovik Welmo.app", staged, ::getpid(), true);
    } catch (const SelfUpdate::Failure& e) {
        missing = e.message();
    }
    EXPECT_EQ(missing, tmp / "Nowhere is not writable");
}
