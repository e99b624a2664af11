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
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
        staged = SelfUpdate::stagingFolder(installed) + "/new/Tovik Welmo.app";
        parked = SelfUpdate::stagingFolder(installed) + "/old.app";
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

TEST(SwapScript, EndsByStartingTheBundleExecutableOrNothing) {
    std::string script = SelfUpdate::swapScript(true);
    EXPECT_EQ(script.substr(script.rfind('\n') + 1), "exec \"$1/Contents/MacOS/Tovik Welmo\"");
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
    // A mount point cannot be renamed: the installed copy is bound onto itself, in a mount namespace
    // of this test's own. Without the rights for that, the staging folder is made read-only instead.
    std::string staging = SelfUpdate::stagingFolder(installed);
    bool bound = ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount(installed.c_str(), installed.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!bound) {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "no mount namespace to pin the installed copy in";
        }
        ::chmod(staging.c_str(), 0555);
    }
    bool swapped = swapAfterTheApplicationEnded(true);
    bound ? (void)::umount2(installed.c_str(), MNT_DETACH) : (void)::chmod(staging.c_str(), 0700);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(versionAt(installed), "1.0");
    EXPECT_EQ(versionAt(staged), "2.0");
    EXPECT_EQ(platform::readFile(marks), "1.0\n");
}

TEST_F(SwapFixture, ParksAndSwapsOnlyWholeCopies) {
    // A staged copy without its executable would start nothing: the installed one stays.
    fs::remove(staged + "/Contents/MacOS/Tovik Welmo");
    ASSERT_TRUE(swapAfterTheApplicationEnded(true));
    EXPECT_EQ(versionAt(installed), "1.0");
    EXPECT_EQ(platform::readFile(marks), "1.0\n");
}

TEST_F(SwapFixture, MovesAStagedCopyFromElsewhereInBesideTheInstalledOneFirst) {
    std::string elsewhere = tmp / "staged/Tovik Welmo.app";
    fs::create_directories(platform::parentPath(elsewhere));
    fs::rename(staged, elsewhere);
    FakeApplication app;
    app.quit();
    ASSERT_TRUE(ended(SelfUpdate::swapAndRelaunch(installed, elsewhere, app.pid(), true)));
    EXPECT_EQ(versionAt(installed), "2.0");
    EXPECT_FALSE(platform::pathExists(elsewhere));
    EXPECT_EQ(platform::readFile(marks), "2.0\n");
}

TEST_F(SwapFixture, WithoutRelaunchSwapsAndStartsNothing) {
    // A leftover of an earlier swap that did finish goes first.
    fs::create_directories(parked + "/Contents");
    ASSERT_TRUE(swapAfterTheApplicationEnded(false));
    EXPECT_EQ(versionAt(installed), "2.0");
    EXPECT_FALSE(platform::pathExists(parked));
    EXPECT_FALSE(platform::pathExists(marks));
}

TEST_F(SwapFixture, NeverDeletesAParkedCopyWhileTheInstalledPlaceHoldsNoWholeOne) {
    // An earlier swap stopped between its two moves: the parked bundle is the only whole copy.
    for (bool leftover : {false, true}) {
        makeBundle(installed, "1.0", marks);
        fs::rename(installed, parked);
        if (leftover) {
            fs::create_directories(installed + "/Contents");
        }
        makeBundle(staged, "2.0", marks);
        ASSERT_TRUE(swapAfterTheApplicationEnded(false));
        EXPECT_EQ(versionAt(installed), "2.0") << leftover;
        EXPECT_TRUE(SelfUpdate::isWholeBundle(installed)) << leftover;
        EXPECT_FALSE(platform::pathExists(parked)) << leftover;
        fs::remove_all(installed);
    }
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
