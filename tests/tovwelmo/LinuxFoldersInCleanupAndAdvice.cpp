// Where the cleanup targets, the known heavy folders and the disk advice name the user's caches,
// application support, logs or Trash by their macOS paths, the Linux folders are looked at: the
// XDG caches, data and state folders and the home Trash, wherever the environment puts them.

#include "core/common/Json.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/disk/DiskReport.hpp"
#include "core/disk/PlatformFolders.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/tovwelmo/BuiltTool.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/time.h>

using namespace welmo;
namespace fs = std::filesystem;

namespace {

// A user whose XDG folders lie away from their defaults.
class MovedFolders final : public platform::Folders {
  public:
    // Every folder lies under the given root; logs alone lies inside the home folder, so the tests
    // below spell it as home + "/xdg-state".
    explicit MovedFolders(std::string root) : root_(std::move(root)) {}
    std::string home() const override { return root_ + "/home"; }
    std::string applicationSupport() const override { return root_ + "/xdg-data"; }
    std::string caches() const override { return root_ + "/xdg-cache"; }
    std::string configuration() const override { return root_ + "/xdg-config"; }
    std::string runtime() const override { return root_ + "/run"; }
    std::string logs() const override { return root_ + "/home/xdg-state"; }

  private:
    std::string root_;
};

// Members are built in declaration order, so t exists before home and folders read its path, and
// the MovedFolders override is installed for the whole lifetime of each test's fixture.
struct LinuxFolders : ::testing::Test {
    platform::fake::TempDir t;
    std::string home = t / "home";
    platform::ScopedOverride<const platform::Folders> folders{platform::foldersSlot(),
                                                              std::make_shared<MovedFolders>(t.path())};

    // Creates any missing parent folders, then writes `bytes` copies of 'x' (one by default, so
    // the file is never empty).
    void file(const std::string& path, size_t bytes = 1) const {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << std::string(bytes, 'x');
    }
    // Moves both access and modification time back by days * 86400 seconds from now: 60 days is
    // 5,184,000 seconds; times[0] is the access time and times[1] the modification time that
    // utimes sets.
    void age(const std::string& path, int days) const {
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= days * 86400;
        times[1] = times[0];
        ::utimes(path.c_str(), times);
    }
};

// A macOS path under the home, written with ~ or in full, yields the XDG folder first and then the
// same path under the home; a lookalike such as CachesOld or .Trashes, a folder with no XDG match,
// or a path outside the home comes back alone and unchanged.
TEST_F(LinuxFolders, MappedFoldersComeFirstAndOthersStayAsWritten) {
    using Paths = std::vector<std::string>;
    const std::string r = t.path();
    struct Case {
        std::string path;
        Paths folders;
    } cases[] = {
        {"~/Library/Caches/pip", {r + "/xdg-cache/pip", home + "/Library/Caches/pip"}},
        {"~/Library/Caches", {r + "/xdg-cache", home + "/Library/Caches"}},
        {"~/.cache/huggingface", {r + "/xdg-cache/huggingface", home + "/.cache/huggingface"}},
        {home + "/Library/Application Support", {r + "/xdg-data", home + "/Library/Application Support"}},
        {"~/Library/Logs", {home + "/xdg-state", home + "/Library/Logs"}},
        {"~/.Trash", {r + "/xdg-data/Trash", home + "/.Trash"}},
        {"~/Library/Developer/Xcode/DerivedData", {home + "/Library/Developer/Xcode/DerivedData"}},
        {"~/Library/CachesOld", {home + "/Library/CachesOld"}},
        {"~/.Trashes", {home + "/.Trashes"}},
        {"/Library/Caches", {"/Library/Caches"}},
    };
    // The failing case's path is printed so a mismatch names its row.
    for (const auto& c : cases) {
        EXPECT_EQ(DiskUsage::platformFolders(c.path, home), c.folders) << c.path;
    }
    // Another home than the user's: the XDG defaults under it.
    EXPECT_EQ(DiskUsage::platformFolders("~/Library/Caches/pip", "/h"),
              (Paths{"/h/.cache/pip", "/h/Library/Caches/pip"}));
    // For a home other than the Folders' own, the XDG defaults under that home are used;
    // ~/.cache/x already is the default cache path, so it appears a single time.
    EXPECT_EQ(DiskUsage::platformFolders("~/.cache/x", "/h"), Paths{"/h/.cache/x"}) << "once";
}

// The cache and Trash files are placed under the moved XDG folders; the Homebrew file makes the
// macOS caches folder exist too.
TEST_F(LinuxFolders, KnownHeavyFoldersAreTheXdgCachesAndTheHomeTrash) {
    file(t / "xdg-cache/pip/wheel");
    file(t / "xdg-data/Trash/files/old");
    file(home + "/Library/Caches/Homebrew/x"); // as written, where it happens to exist
    std::vector<std::string> paths;
    // 30 is passed to measure as given; only folders that exist are expected back, so the absent
    // home .Trash and Library/Logs do not appear.
    for (const auto& e : DiskReport::measure(30, home)) {
        paths.push_back(e.path);
    }
    // measure's order is not under test, so both sides are compared sorted.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{home + "/Library/Caches", home + "/Library/Caches/Homebrew",
                                               t / "xdg-cache", t / "xdg-cache/pip", t / "xdg-data/Trash"}));
}

// The state folder keeps histories and sessions beside logs: only log files there are old logs.
TEST_F(LinuxFolders, OnlyLogFilesOfTheStateFolderAreOldLogs) {
    const std::string state = home + "/xdg-state";
    // Expected as logs: a .log file, its rotated .1 and compressed .2.gz forms, a file named log,
    // and any file inside a logs folder; history, session.json and lesshst are expected to be
    // passed over despite their age.
    for (const char* f : {"/app/app.log", "/app/app.log.1", "/app/app.log.2.gz", "/nvim/log",
                          "/svc/logs/today", "/shell/history", "/app/session.json", "/lesshst"}) {
        file(state + f);
        age(state + f, 60);
    }
    // Left with today's time, so even its .log name does not make it old.
    file(state + "/fresh/new.log");
    file(home + "/Library/Logs/any-name"); // the macOS folder, where there is one: every old file
    age(home + "/Library/Logs/any-name", 60);
    auto logs = Cleanup::oldLogs(Clock::now());
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{home + "/Library/Logs/any-name", state + "/app/app.log",
                                              state + "/app/app.log.1", state + "/app/app.log.2.gz",
                                              state + "/nvim/log", state + "/svc/logs/today"}));
}

// Same preview as the plain cleanup test, but with XDG_CACHE_HOME set, so the pip cache is looked
// for under xcache instead of Library/Caches.
TEST(LinuxFoldersOfTheTool, TheCleanupPreviewOffersTheXdgCache) {
    if (!platform::pathExists(testing_tovwelmo::toolPath())) {
        GTEST_SKIP() << "no tool at " << testing_tovwelmo::toolPath();
    }
    platform::fake::TempDir t;
    fs::create_directories(t / "tmp");
    // The cleanup only ever offers what lies in the home folder.
    fs::create_directories(t / "home/xcache/pip/wheels");
    // posix_fallocate gives the file 30 MiB of real blocks without writing them, so the size
    // counted on disk reaches 30 MiB.
    int fd = ::open((t / "home/xcache/pip/wheels/blob").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, 30 << 20), 0);
    ::close(fd);
    ChildSpec spec{testing_tovwelmo::toolPath(), {"cleanup-preview"}};
    // The child sees only these variables; TMPDIR points at the folder created above.
    spec.environment =
        std::vector<std::string>{"XDG_DATA_HOME=" + (t / "data"), "XDG_CACHE_HOME=" + (t / "home/xcache"),
                                 "HOME=" + (t / "home"), "TMPDIR=" + (t / "tmp"), "PATH=/usr/bin:/bin"};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(120);
    auto r = runChild(spec);
    ASSERT_EQ(r.exitCode, 0) << r.error;
    auto v = json::parse(r.output);
    ASSERT_TRUE(v) << r.output;
    const auto& items = (*v)["items"];
    ASSERT_EQ(items.size(), 1u) << r.output;
    EXPECT_EQ(items[0]["id"], "pip-cache");
    // The offered path follows XDG_CACHE_HOME, not the macOS default.
    EXPECT_EQ(items[0]["path_list"][0], t / "home/xcache/pip");
}

} // namespace
