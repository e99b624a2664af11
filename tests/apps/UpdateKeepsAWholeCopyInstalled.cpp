// The self-update never leaves the owner without a whole application: not when the installed copy
// lies on another (and small) file system than the cache, not when that file system fills up during
// the swap, not when the swap is killed between its moves; and the launcher puts a parked copy back.

#include "FakeHome.hpp"
#include "LoopbackHttps.hpp"
#include "MakerKey.hpp"
#include "TarBuilder.hpp"
#include "core/apps/SelfUpdate.hpp"
#include "core/apps/SelfUpdateDownload.hpp"
#include "core/apps/SelfUpdateSwap.hpp"
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/Http.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

namespace fs = std::filesystem;

const std::string launcher = std::string(WELMO_FIXTURES) + "/../../packaging/tovik-welmo-launch";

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
    if (!text || text->rfind("<string>") == std::string::npos) {
        return "<none>";
    }
    size_t at = text->rfind("<string>") + 8;
    return text->substr(at, text->find('<', at) - at);
}

// What starting a bundle needs: its Info.plist and its executable.
bool whole(const std::string& bundle) {
    return fs::is_regular_file(bundle + "/Contents/Info.plist") &&
           fs::is_regular_file(bundle + "/Contents/MacOS/Tovik Welmo") &&
           ::access((bundle + "/Contents/MacOS/Tovik Welmo").c_str(), X_OK) == 0;
}

// The release's bundle as the maker packs it, with a payload of `size` bytes; its executable notes
// in `marks` that it was started.
std::vector<test::TarMember> releaseMembers(const std::string& version, size_t size,
                                            const std::string& marks) {
    auto members = test::bundleMembers(SelfUpdate::bundleID, version);
    members.back().data = "#!/bin/sh\necho " + version + " >> '" + marks + "'\n";
    members.insert(members.begin() + 2, {"Tovik Welmo.app/Contents/Resources/", '5', "", "", 0755});
    members.insert(members.begin() + 3,
                   {"Tovik Welmo.app/Contents/Resources/payload", '0', std::string(size, 'p')});
    return members;
}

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

// The pid of a process that has already ended, as the script gets it from a quitting application.
int32_t endedProcess() {
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Fills the file system holding `folder` until a write fails.
void fill(const std::string& folder) {
    int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(64 * 1024, 'f');
    for (size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    }
    ::close(fd);
}

// The launcher as the desktop starts it, for a home folder of the test's, with no running copy of
// the application anywhere (the real one may be running in another test).
ChildResult launch(const std::string& home, const std::string& fakeBin) {
    ChildSpec spec{"/bin/sh", {launcher}};
    spec.environment = std::vector<std::string>{"HOME=" + home, "PATH=" + fakeBin + ":/usr/bin:/bin"};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(30);
    return runChild(spec);
}

// A folder of stand-ins for system commands, put first on the PATH.
std::string fakeCommands(const std::string& folder, const std::map<std::string, std::string>& scripts) {
    fs::create_directories(folder);
    for (const auto& [name, text] : scripts) {
        std::ofstream(folder + "/" + name) << "#!/bin/sh\n" << text;
        fs::permissions(folder + "/" + name, fs::perms::owner_all);
    }
    return folder;
}

// The installed copy on a file system of its own, 2 MiB small, seen by this test's process (and
// its children) only; unmounted before the folder goes.
struct SmallFileSystem {
    std::string where;
    bool mounted = false;
    std::string why;

    explicit SmallFileSystem(std::string folder) : where(std::move(folder)) {
        fs::create_directories(where);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
            why = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~SmallFileSystem() {
        if (mounted) {
            ::umount2(where.c_str(), MNT_DETACH);
        }
    }
};

struct SmallDiskFixture : ::testing::Test {
    platform::fake::TempDir tmp;
    std::string installed = tmp / "Applications/Tovik Welmo.app";
    std::string marks = tmp / "started";
    // Made first: the threads of the server below share its mount namespace.
    SmallFileSystem disk{tmp / "Applications"};
    test::FakeHome home{tmp.path()};
    test::MakerKey maker;
    std::map<std::string, std::string> files;
    std::unique_ptr<test::LoopbackHttps> server;
    std::optional<platform::ScopedOverride<const platform::Http>> http;
    std::optional<platform::ScopedOverride<const SelfUpdate::Settings>> settings;

    void SetUp() override {
        if (!disk.mounted) {
            GTEST_SKIP() << disk.why;
        }
        server = std::make_unique<test::LoopbackHttps>([this](const test::ServedRequest& r) {
            auto it = files.find(r.path);
            return it == files.end() ? test::Reply{404, "not here"} : test::Reply{200, it->second};
        });
        http.emplace(platform::httpSlot(), platform::makeLinuxHttp({server->caFile()}));
        settings.emplace(SelfUpdate::settingsSlot(),
                         std::make_shared<SelfUpdate::Settings>(
                             SelfUpdate::Settings{server->url("/apps/welmo/version.json"), maker.publicKey}));
        makeBundle(installed, "1.0", marks);
    }

    SelfUpdate::Release serve(const std::vector<test::TarMember>& members) {
        std::string archive = test::tarOf(members);
        files["/rel/TovikWelmo.tar"] = archive;
        files["/rel/TovikWelmo.tar.sig"] = maker.sign(archive);
        return {"2.1", "210", server->url("/rel/TovikWelmo.tar"), test::sha256Hex(archive)};
    }

    // Downloads the release; the staged copy, or nothing with the failure in `failure`.
    std::optional<std::string> download(const SelfUpdate::Release& release, std::string& failure) {
        try {
            return SelfUpdate::download(
                release, [](SelfUpdate::Step) {}, installed);
        } catch (const std::exception& e) {
            failure = e.what();
            return std::nullopt;
        }
    }

    // What the owner meets after the update: a whole copy in the installed place, the one started.
    void expectWholeAndStarted(const std::string& version) {
        EXPECT_TRUE(whole(installed));
        EXPECT_EQ(versionAt(installed), version);
        EXPECT_EQ(platform::readFile(marks), version + "\n");
    }
};

} // namespace

TEST_F(SmallDiskFixture, AReleaseTooLargeForTheInstalledCopysDiskLeavesThatCopyWhole) {
    // The cache has room; the installed copy's file system does not, for 2.5 MiB of release.
    std::string failure;
    auto staged = download(serve(releaseMembers("2.1", 2500 * 1024, marks)), failure);
    if (staged) {
        ASSERT_TRUE(ended(SelfUpdate::swapAndRelaunch(installed, *staged, endedProcess(), true)));
        ADD_FAILURE() << "a release that does not fit beside the installed copy was staged";
    } else {
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
    }
    EXPECT_TRUE(whole(installed));
    EXPECT_EQ(versionAt(installed), "1.0");
    // What the failed attempt unpacked is gone again: the small disk has its room back.
    fill(tmp / "Applications");
    EXPECT_GT(fs::file_size(tmp / "Applications/filler"), 1500u * 1024);
}

TEST_F(SmallDiskFixture, ADiskThatFillsUpBeforeTheSwapCannotBreakIt) {
    std::string failure;
    auto staged = download(serve(releaseMembers("2.1", 600 * 1024, marks)), failure);
    ASSERT_TRUE(staged) << failure;
    fill(tmp / "Applications");
    ASSERT_TRUE(ended(SelfUpdate::swapAndRelaunch(installed, *staged, endedProcess(), true)));
    expectWholeAndStarted("2.1");
    EXPECT_FALSE(platform::pathExists(*staged));
}

TEST(SwapCutOff, TheLauncherPutsTheParkedCopyBackAndStartsIt) {
    platform::fake::TempDir tmp;
    test::FakeHome fakeHome{tmp.path()};
    std::string home = tmp / "home";
    std::string installed = home + "/Applications/Tovik Welmo.app";
    std::string staged = SelfUpdate::updateFolder() + "/new/Tovik Welmo.app";
    std::string marks = tmp / "started";
    makeBundle(installed, "1.0", marks);
    makeBundle(staged, "2.0", marks);

    // The swap is killed right after it parked the installed copy, before the new one moved in.
    std::string count = tmp / "moves";
    std::string bin =
        fakeCommands(tmp / "bin", {{"mv", "n=$(( $(cat '" + count +
                                              "' 2>/dev/null || echo 0) + 1 ))\n"
                                              "echo $n > '" +
                                              count +
                                              "'\n"
                                              "if [ $n -eq 2 ]; then kill -9 $PPID; exit 1; fi\n"
                                              "exec /bin/mv \"$@\"\n"}});
    pid_t script = 0;
    {
        test_common::ScopedEnvironment environment;
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin + ":" + path).c_str(), 1);
        script = SelfUpdate::swapAndRelaunch(installed, staged, endedProcess(), true);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(script, &status, 0), script);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_FALSE(platform::pathExists(installed)) << "the swap was not cut where the test meant";

    std::string noRunningCopy = fakeCommands(tmp / "launcher-bin", {{"pgrep", "exit 1\n"}});
    auto run = launch(home, noRunningCopy);
    EXPECT_EQ(run.exitCode, 0) << run.error;
    EXPECT_TRUE(whole(installed));
    EXPECT_EQ(versionAt(installed), "1.0");
    EXPECT_EQ(platform::readFile(marks), "1.0\n");
}

TEST(SwapCutOff, TheLauncherTakesTheParkedCopyOnlyWhenTheInstalledOneIsNotWhole) {
    struct Case {
        const char* what;
        std::function<void(const std::string& installed, const std::string& marks)> installedCopy;
        std::string started; // the version started, which is then the one installed
    } cases[] = {
        {"missing", [](const std::string&, const std::string&) {}, "1.0"},
        {"an empty folder", [](const std::string& app, const std::string&) { fs::create_directories(app); },
         "1.0"},
        {"without its executable",
         [](const std::string& app, const std::string& marks) {
             makeBundle(app, "2.0", marks);
             fs::remove(app + "/Contents/MacOS/Tovik Welmo");
         },
         "1.0"},
        {"with the old one nested inside",
         [](const std::string& app, const std::string& marks) {
             fs::create_directories(app + "/Contents/Resources");
             makeBundle(app + "/old.app", "0.9", marks);
         },
         "1.0"},
        {"whole", [](const std::string& app, const std::string& marks) { makeBundle(app, "2.0", marks); },
         "2.0"},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir tmp;
        std::string installed = tmp / "home/Applications/Tovik Welmo.app";
        std::string parked = tmp / "home/Applications/.Tovik Welmo.app.update/old.app";
        std::string marks = tmp / "started";
        makeBundle(parked, "1.0", marks);
        fs::create_directories(tmp / "home/Applications");
        c.installedCopy(installed, marks);
        auto run = launch(tmp / "home", fakeCommands(tmp / "bin", {{"pgrep", "exit 1\n"}}));
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.error;
        EXPECT_EQ(platform::readFile(marks), c.started + "\n") << c.what;
        EXPECT_EQ(versionAt(installed), c.started) << c.what;
        EXPECT_TRUE(whole(installed)) << c.what;
        // A parked copy is left alone while the installed one is whole.
        EXPECT_EQ(platform::pathExists(parked), c.started != "1.0") << c.what;
    }
}

TEST(SwapCutOff, TheLauncherLeavesARunningApplicationAlone) {
    platform::fake::TempDir tmp;
    std::string marks = tmp / "started";
    makeBundle(tmp / "home/Applications/.Tovik Welmo.app.update/old.app", "1.0", marks);
    // The running application may be in the middle of its own swap: nothing is put back (the start
    // goes to the program beside the launcher, which hands over to the running one).
    launch(tmp / "home", fakeCommands(tmp / "bin", {{"pgrep", "exit 0\n"}}));
    EXPECT_FALSE(platform::pathExists(marks));
    EXPECT_FALSE(platform::pathExists(tmp / "home/Applications/Tovik Welmo.app"));
    EXPECT_TRUE(platform::pathExists(tmp / "home/Applications/.Tovik Welmo.app.update/old.app"));
}
