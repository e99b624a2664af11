// A long-lived reader of a large process table: every process is followed from one pass to the next
// through the files it keeps open, so a quiet process costs one read however many others run, and
// none is looked up and read whole again on every pass because the table grew.

#include "platform/ProcessInfo.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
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
    for (pid_t pid : sleepers.pids) {
        EXPECT_TRUE(listed.count(pid)) << pid;
        const std::string folder = "/proc/" + std::to_string(pid) + "/";
        notFollowed += !held.count(folder + "stat") || !held.count(folder + "schedstat");
    }
    EXPECT_EQ(notFollowed, 0u) << "of " << sleepers.pids.size() << " sleeping processes, " << pass.size()
                               << " processes in all";
}
