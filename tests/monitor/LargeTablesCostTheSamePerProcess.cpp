// A long-lived reader of a large process table: every process is followed from one pass to the next
// by its processor clock, and through the stat file it keeps open as far as it may keep them, so a
// quiet process costs one call however many others run, and none is looked up and read whole again
// on every pass because the table grew.

#include "platform/ProcessInfo.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace welmo;

namespace {

// Children that only sleep, ended and reaped with the test.
class Sleepers {
  public:
    explicit Sleepers(int count) {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) {
                    ::_exit(0);
                }
                for (;;) {
                    ::pause();
                }
            }
            if (pid < 0) {
                break;
            }
            pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;
    std::vector<pid_t> pids;
};

// The /proc files this process holds open, as their links name them.
std::set<std::string> heldProcFiles() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind("/proc/", 0) == 0) {
            out.insert(target.string());
        }
    }
    return out;
}

// The bytes this process has read so far, as the kernel counts them.
uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("rchar:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

} // namespace

TEST(LargeProcessTables, EveryQuietProcessIsFollowedThroughItsKeptFiles) {
    // A program may hold what the system allows it: the reader takes a share of that, not a
    // fixed number of processes.
    test_common::ScopedFileLimit restored;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 8192) {
        GTEST_SKIP() << "this machine allows only " << limit.rlim_cur << " descriptors";
    }
    // More processes than a desktop at rest has, beside whatever the machine runs.
    Sleepers sleepers(700);
    ASSERT_EQ(sleepers.pids.size(), 700u);

    auto info = platform::makeLinuxProcessInfo();
    info->everyProcess();
    auto pass = info->everyProcess();

    std::set<int32_t> listed;
    for (const auto& e : pass) {
        listed.insert(e.pid);
    }
    const auto held = heldProcFiles();
    size_t notFollowed = 0;
    // The processor clock tells whether a process ran: a second file a process would halve the
    // processes a soft limit of descriptors keeps.
    size_t runFilesHeld = 0;
    for (pid_t pid : sleepers.pids) {
        EXPECT_TRUE(listed.count(pid)) << pid;
        const std::string folder = "/proc/" + std::to_string(pid) + "/";
        notFollowed += !held.count(folder + "stat");
        runFilesHeld += held.count(folder + "schedstat");
    }
    EXPECT_EQ(notFollowed, 0u) << "of " << sleepers.pids.size() << " sleeping processes, " << pass.size()
                               << " processes in all";
    EXPECT_EQ(runFilesHeld, 0u) << "schedstat files held for " << sleepers.pids.size()
                                << " sleeping processes";
}

// A desktop's usual soft limit of 1,024 descriptors keeps the files of a few hundred processes: the
// rest are followed without them, their stat lines read only once they ran, and with the figures
// the kept ones give.
TEST(LargeProcessTables, QuietProcessesPastTheKeptFilesAreNotReadAgain) {
    // The process-wide reader of earlier tests keeps files of every process, more than the low
    // limit below leaves room for.
    if (test_common::ranAloneElsewhere()) {
        return;
    }
    if (!std::ifstream("/proc/self/io")) {
        GTEST_SKIP() << "this kernel counts no bytes read";
    }
    test_common::ScopedFileLimit restored;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    Sleepers sleepers(600);
    ASSERT_EQ(sleepers.pids.size(), 600u);
    std::string statLine;
    std::getline(std::ifstream("/proc/" + std::to_string(sleepers.pids.back()) + "/stat"), statLine);
    ASSERT_FALSE(statLine.empty());

    auto info = platform::makeLinuxProcessInfo();
    info->everyProcess();
    info->everyProcess();
    // Past the first 64 processes nothing is held open, and nothing of the sleepers moves: a pass
    // reads what it reads whole now and then, spread over the passes, and what ran meanwhile.
    uint64_t fewest = UINT64_MAX;
    std::vector<platform::ProcessEntry> pass;
    for (int round = 0; round < 3; ++round) {
        const uint64_t before = bytesRead();
        pass = info->everyProcess();
        fewest = std::min(fewest, bytesRead() - before);
    }
    const auto held = heldProcFiles();
    const size_t followedThroughFiles =
        size_t(std::count_if(sleepers.pids.begin(), sleepers.pids.end(), [&](pid_t pid) {
            return held.count("/proc/" + std::to_string(pid) + "/stat") > 0;
        }));
    ASSERT_LT(followedThroughFiles, sleepers.pids.size() / 2) << "most sleepers are past the kept files";
    EXPECT_LT(fewest, sleepers.pids.size() * statLine.size() / 3)
        << "bytes a pass; a stat line is " << statLine.size() << " bytes";

    for (pid_t pid : sleepers.pids) {
        auto entry = std::find_if(pass.begin(), pass.end(), [pid](const auto& e) { return e.pid == pid; });
        auto alone = info->basics(pid);
        ASSERT_TRUE(entry != pass.end() && alone) << pid;
        EXPECT_EQ(entry->basics.name, alone->name) << pid;
        EXPECT_EQ(entry->basics.ppid, alone->ppid) << pid;
        EXPECT_EQ(entry->basics.uid, alone->uid) << pid;
        EXPECT_EQ(entry->basics.startTime, alone->startTime) << pid;
        EXPECT_EQ(entry->basics.usage, alone->usage) << pid;
    }
}
