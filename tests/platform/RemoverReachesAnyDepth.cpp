// A removal holds a bounded number of descriptors and little memory at any depth, and what it
// leaves (a mount inside) never makes it loop or lose its way back up.

#include "platform/Remover.hpp"
#include "platform/fake/PrivateMounts.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
namespace fs = std::filesystem;

namespace {

// A chain of `depth` folders "d" below `top`, made through descriptors (the path soon outgrows
// what a path may be). Every `fileEvery` levels a file and a link to `outside` are added.
void makeChain(const std::string& top, int depth, int fileEvery, const std::string& outside) {
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        if (i % fileEvery == 0) {
            int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(f, 0);
            ::close(f);
            ASSERT_EQ(::symlinkat(outside.c_str(), fd, "l"), 0);
        }
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0) << i;
    }
    ::close(fd);
}

// Memory's file system where there is one: the deep tree then costs no disk writes, which on a
// busy disk take minutes.
std::string quickBase() {
    return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "";
}

long maxResidentKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// In a child with 37 descriptors at most beyond those it holds, so that the test process keeps its
// own limits.
TEST(RemoverDepth, AHundredThousandLevelsGoWithFewDescriptorsAndLittleMemory) {
    auto base = quickBase();
    auto t = base.empty() ? std::make_unique<platform::fake::TempDir>()
                          : std::make_unique<platform::fake::TempDir>(base);
    fs::create_directories(*t / "outside");
    std::ofstream(*t / "outside/keep") << "kept";
    std::string top = *t / "deep";
    makeChain(top, 100'000, 997, *t / "outside");
    // A failed removal must not leave the chain in memory's file system: the temporary folder's own
    // removal does not reach that deep. rm walks any depth.
    struct Cleared {
        std::string top;
        ~Cleared() {
            if (fs::exists(fs::symlink_status(top))) {
                (void)!std::system(("/bin/rm -rf -- '" + top + "'").c_str());
            }
        }
    } cleared{top};
    auto remover = platform::makeLinuxRemover();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 37 descriptors beyond what the process holds already: a runner may hand a test more
        // than the standard three (GNU time's -o file, say), and the limit is on their numbers.
        int highest = 2;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(e.path().filename().c_str()));
        }
        const rlim_t most = rlim_t(highest) + 1 + 37;
        struct rlimit few {
            most, most
        };
        ::setrlimit(RLIMIT_NOFILE, &few);
        long before = maxResidentKiB();
        auto error = remover->removeTree(top);
        long grown = maxResidentKiB() - before;
        if (error) {
            std::fprintf(stderr, "the removal failed: %s\n", error->c_str());
            // What else the process held, where descriptors ran out.
            for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                std::fprintf(stderr, "  %s -> %s\n", e.path().filename().c_str(),
                             fs::read_symlink(e.path(), ec).c_str());
            }
        }
        // 0: removed; 2: it failed; 3: it held too much memory. AddressSanitizer holds back what is
        // freed from reuse, so there the resident size says nothing of what the removal keeps.
#if defined(__SANITIZE_ADDRESS__)
        constexpr bool memoryMeasured = false;
#else
        constexpr bool memoryMeasured = true;
#endif
        ::_exit(error ? 2 : memoryMeasured && grown > 32 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_TRUE(fs::exists(*t / "outside/keep"));
}

// Past the folders held open, a level is found again through "..": siblings at every level, each
// level's file, and folders that empty only after a re-read all go.
TEST(RemoverDepth, LevelsLetGoOfAreFoundAgainWithTheirSiblings) {
    platform::fake::TempDir t;
    std::string path = t / "tree";
    for (int i = 0; i < 120; ++i) {
        path += "/n" + std::to_string(i);
        fs::create_directories(path + "/side/inner");
        std::ofstream(path + "/side/inner/x") << i;
        std::ofstream(path + "/file") << i;
        fs::create_directories(path + "/empty");
    }
    EXPECT_EQ(platform::makeLinuxRemover()->removeTree(t / "tree"), std::nullopt);
    EXPECT_FALSE(fs::exists(t / "tree"));
}

// A mount deep below the held folders is left with the folders that hold it, and named; the rest
// goes, and the removal ends.
TEST(RemoverDepth, AMountDeepInsideIsLeftAndTheRestRemoved) {
    platform::fake::PrivateMounts mounts;
    if (mounts.problem()) {
        GTEST_SKIP() << *mounts.problem();
    }
    platform::fake::TempDir t;
    fs::create_directories(t / "elsewhere");
    std::ofstream(t / "elsewhere/keep") << "kept";
    std::string path = t / "tree";
    std::string mountPoint;
    for (int i = 0; i < 80; ++i) {
        path += "/n" + std::to_string(i);
        fs::create_directories(path + "/side");
        std::ofstream(path + "/side/x") << i;
        if (i == 70) {
            mountPoint = path + "/mounted";
            fs::create_directories(mountPoint);
        }
    }
    ASSERT_TRUE(mounts.bind(t / "elsewhere", mountPoint)) << mounts.problem().value_or("");
    auto error = platform::makeLinuxRemover()->removeTree(t / "tree");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("holds a mount point"), std::string::npos) << *error;
    EXPECT_NE(error->find("/mounted"), std::string::npos) << *error;
    EXPECT_TRUE(fs::exists(mountPoint + "/keep"));
    EXPECT_TRUE(fs::exists(t / "elsewhere/keep"));
    // Only the mount and the folders above it stay.
    std::string above = t / "tree";
    for (int i = 0; i < 80; ++i) {
        above += "/n" + std::to_string(i);
        EXPECT_EQ(fs::exists(above), i <= 70) << i;
        EXPECT_FALSE(fs::exists(above + "/side")) << i;
    }
}
