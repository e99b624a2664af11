// The process pass spares a process that did not run, on the machine's own kernel: what a process
// that does not run can and cannot change, and that all it does to itself shows on the next pass.
#include "platform/ProcessInfo.hpp"
#include "tests/common/ScopedProcessState.hpp"
#include "tests/platform/PassEntries.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace welmo;

using welmo::test::entryOf;

// ---- The machine's own kernel: what a process that does not run can and cannot change ----

namespace {

// The first number of /proc/<pid>/schedstat: the run time of the process's first thread.
std::optional<uint64_t> runTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    uint64_t nanos = 0;
    if (!(in >> nanos)) {
        return std::nullopt;
    }
    return nanos;
}

// How often the process gave up the processor of its own accord. The scheduler counts one after it
// has charged the run that ended, which a sleeping state shows before.
std::optional<uint64_t> voluntarySwitchesOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return std::nullopt;
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void spin(double seconds) {
    const double until = threadSeconds() + seconds;
    while (threadSeconds() < until) {
    }
}

// Mapped before a child is started, so the child finds it at the same address.
constexpr size_t kLazyBytes = 64 << 20;
char* lazyRegion() {
    static char* region = static_cast<char*>(
        ::mmap(nullptr, kLazyBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return region;
}

// A child that sleeps in a read until told to do one thing, answers, and sleeps again.
class Child {
  public:
    Child() {
        int to[2];
        int from[2];
        int toThread[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0 || ::pipe(toThread) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to[1]);
            ::close(from[0]);
            ::close(toThread[1]);
            serve(to[0], from[1], toThread[0]);
            ::_exit(0);
        }
        ::close(to[0]);
        ::close(from[1]);
        ::close(toThread[0]);
        to_ = to[1];
        from_ = from[0];
        toThread_ = toThread[1];
    }
    ~Child() {
        ::close(to_);
        ::close(from_);
        ::close(toThread_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // Waits until every thread of the child sleeps in its read: from then on only what it is
    // told wakes it.
    void settle() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (;;) {
            bool asleep = true;
            for (const auto& task : std::filesystem::directory_iterator(tasks)) {
                std::ifstream in(task.path() / "stat");
                std::string line;
                std::getline(in, line);
                auto close = line.rfind(')');
                asleep =
                    asleep && close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
            }
            if (asleep) {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never went to sleep";
            std::this_thread::yield();
        }
    }

    // 'b' runs for a while, 'n' renames itself, 'u' becomes nobody, 't' starts a thread that
    // sleeps until told to run, 'f' starts a sleeping child of its own, 'l' fills the lazy region
    // and frees it lazily, 'x' exits.
    int32_t ask(char what) {
        int32_t answer = 0;
        EXPECT_EQ(::write(to_, &what, 1), 1);
        if (what != 'x') {
            EXPECT_EQ(::read(from_, &answer, sizeof answer), ssize_t(sizeof answer));
        }
        return answer;
    }
    // 'r' runs the second thread for a while, 'n' has it rename the first one.
    void runThread(char go = 'r') {
        int32_t done = 0;
        EXPECT_EQ(::write(toThread_, &go, 1), 1);
        EXPECT_EQ(::read(from_, &done, sizeof done), ssize_t(sizeof done));
    }
    void reap() {
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

  private:
    static void serve(int in, int out, int threadIn) {
        char what = 0;
        while (::read(in, &what, 1) == 1) {
            int32_t answer = 0;
            switch (what) {
            case 'b':
                spin(0.05);
                break;
            case 'n':
                ::prctl(PR_SET_NAME, "quiet-renamed");
                break;
            case 'u':
                answer = ::setresuid(65534, 65534, 65534);
                break;
            case 't': {
                static int threadPipes[2];
                threadPipes[0] = threadIn;
                threadPipes[1] = out;
                pthread_t thread;
                pthread_create(
                    &thread, nullptr,
                    [](void*) -> void* {
                        char go = 0;
                        while (::read(threadPipes[0], &go, 1) == 1) {
                            if (go == 'n') {
                                // The process's own name is its first thread's.
                                int comm = ::open("/proc/self/comm", O_WRONLY | O_CLOEXEC);
                                (void)!::write(comm, "thread-renamed", 14);
                                ::close(comm);
                            } else {
                                spin(0.05);
                            }
                            int32_t done = 1;
                            (void)!::write(threadPipes[1], &done, sizeof done);
                        }
                        return nullptr;
                    },
                    nullptr);
                break;
            }
            case 'f':
                answer = ::fork();
                if (answer == 0) {
                    for (;;) {
                        ::pause();
                    }
                }
                break;
            case 'l':
                std::memset(lazyRegion(), 1, kLazyBytes);
                answer = ::madvise(lazyRegion(), kLazyBytes, MADV_FREE);
                break;
            case 'x':
                ::_exit(0);
            default:
                break;
            }
            (void)!::write(out, &answer, sizeof answer);
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int toThread_ = -1;
    bool reaped_ = false;
};

// The pass's entry of `pid` next to what reading the process alone gives now.
void expectAsReadAlone(const platform::ProcessInfo& info, pid_t pid, const char* what) {
    auto pass = entryOf(info.everyProcess(), pid);
    auto alone = info.basics(pid);
    ASSERT_TRUE(pass && alone) << what;
    EXPECT_EQ(pass->name, alone->name) << what;
    EXPECT_EQ(pass->ppid, alone->ppid) << what;
    EXPECT_EQ(pass->uid, alone->uid) << what;
    EXPECT_EQ(pass->zombie, alone->zombie) << what;
    ASSERT_TRUE(pass->usage && alone->usage) << what;
    EXPECT_EQ(pass->usage->cpuNanos, alone->usage->cpuNanos) << what;
}

// Whether this kernel keeps run times in schedstat, read off a child that ran and went to sleep.
// A thread's count is brought up to date when it stops running, so a thread that has run without a
// break (this one, on a quiet machine) may still show none.
bool hasSchedstats() {
    Child child;
    if (child.pid() <= 0) {
        return false;
    }
    child.settle();
    auto run = runTimeOf(child.pid());
    return run && *run != 0;
}

// A reader with a soft limit of 64 descriptors, as a desktop's usual limit leaves one past a few
// hundred processes: it keeps the files of the first few processes of the machine and follows
// the rest without them.
std::shared_ptr<const platform::ProcessInfo> readerPastItsKeptFiles() {
    test_common::ScopedFileLimit restored;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return platform::makeLinuxProcessInfo();
}

std::shared_ptr<const platform::ProcessInfo> reader(bool pastKeptFiles) {
    return pastKeptFiles ? readerPastItsKeptFiles() : platform::makeLinuxProcessInfo();
}

// Whether this process holds the stat file of `pid` open.
bool holdsStatOf(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        if (std::filesystem::read_symlink(entry.path(), ec) == stat) {
            return true;
        }
    }
    return false;
}

} // namespace

// A sleeping process's run time stays put, so the pass takes it over; everything it does to
// itself moves the run time and shows in the next pass.
TEST(QuietProcesses, WhatAProcessDoesToItselfShows) {
    if (!hasSchedstats()) {
        GTEST_SKIP() << "this kernel keeps no run times in schedstat";
    }
    struct Case {
        const char* what;
        char ask;
        std::function<void(const platform::ProcessBasics& before, const platform::ProcessBasics& after)>
            check;
    } cases[] = {
        {"sleeps", 0,
         [](const auto& before, const auto& after) {
             EXPECT_EQ(after.usage->cpuNanos, before.usage->cpuNanos);
         }},
        {"runs", 'b',
         [](const auto& before, const auto& after) {
             EXPECT_GT(after.usage->cpuNanos, before.usage->cpuNanos);
         }},
        {"renames itself", 'n',
         [](const auto&, const auto& after) { EXPECT_EQ(after.name, "quiet-renamed"); }},
        {"becomes another user", 'u', [](const auto&, const auto& after) { EXPECT_EQ(after.uid, 65534u); }},
    };
    for (const auto& c : cases) {
        if (c.ask == 'u' && ::geteuid() != 0) {
            std::printf("not checked without root: %s\n", c.what);
            continue;
        }
        for (bool pastKeptFiles : {false, true}) {
            SCOPED_TRACE(pastKeptFiles ? "past the kept files" : "through its kept files");
            Child child;
            ASSERT_GT(child.pid(), 0);
            child.settle();
            auto info = reader(pastKeptFiles);
            info->everyProcess();
            auto before = entryOf(info->everyProcess(), child.pid());
            ASSERT_TRUE(before && before->usage) << c.what;
            ASSERT_EQ(holdsStatOf(child.pid()), !pastKeptFiles) << c.what;
            const auto runBefore = runTimeOf(child.pid());
            const auto switchesBefore = voluntarySwitchesOf(child.pid());
            if (c.ask) {
                EXPECT_EQ(child.ask(c.ask), 0) << c.what;
                child.settle();
                // Asleep again, and its run charged.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (voluntarySwitchesOf(child.pid()) == switchesBefore &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            auto after = entryOf(info->everyProcess(), child.pid());
            ASSERT_TRUE(after && after->usage) << c.what;
            c.check(*before, *after);
            EXPECT_EQ(runTimeOf(child.pid()) == runBefore, c.ask == 0) << c.what << ": the run time tells";
            expectAsReadAlone(*info, child.pid(), c.what);
        }
    }
}

// The run time in schedstat is the first thread's: a second thread runs unseen there. A process
// read with two threads is read on every pass after, and its processor time follows.
TEST(QuietProcesses, AProcessWithThreadsIsReadEveryPass) {
    if (!hasSchedstats()) {
        GTEST_SKIP() << "this kernel keeps no run times in schedstat";
    }
    Child child;
    ASSERT_GT(child.pid(), 0);
    auto info = platform::makeLinuxProcessInfo();
    info->everyProcess();
    info->everyProcess();
    child.ask('t');
    child.settle();
    auto before = entryOf(info->everyProcess(), child.pid());
    ASSERT_TRUE(before && before->usage);
    const auto runBefore = runTimeOf(child.pid());
    for (int round = 0; round < 3; ++round) {
        child.runThread();
        child.settle();
        EXPECT_EQ(runTimeOf(child.pid()), runBefore) << "the first thread slept";
        auto after = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(after && after->usage);
        EXPECT_GT(after->usage->cpuNanos, before->usage->cpuNanos) << round;
        before = after;
    }
}

// The first thread of a process of several may sleep while another renames it: what any of its
// threads does shows on the next pass, and a process whose threads all sleep keeps its record.
TEST(QuietProcesses, WhatAnyThreadDoesShows) {
    if (!hasSchedstats()) {
        GTEST_SKIP() << "this kernel keeps no run times in schedstat";
    }
    for (bool pastKeptFiles : {false, true}) {
        SCOPED_TRACE(pastKeptFiles ? "past the kept files" : "through its kept files");
        Child child;
        ASSERT_GT(child.pid(), 0);
        child.ask('t');
        child.settle();
        auto info = reader(pastKeptFiles);
        // The first pass sees the threads, the second knows their run time as of its read.
        info->everyProcess();
        info->everyProcess();
        auto before = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(before && before->usage);
        ASSERT_EQ(holdsStatOf(child.pid()), !pastKeptFiles);
        auto still = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(still);
        EXPECT_EQ(*still, *before) << "nothing ran";
        const auto runBefore = runTimeOf(child.pid());
        child.runThread('n');
        child.settle();
        ASSERT_EQ(runTimeOf(child.pid()), runBefore) << "the first thread slept";
        auto after = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->name, "thread-renamed");
        expectAsReadAlone(*info, child.pid(), "renamed by its second thread");
    }
}

// Memory the kernel frees of a process that sleeps (lazily freed pages reclaimed, here at another
// process's request) shows on the next pass.
TEST(QuietProcesses, MemoryTheKernelFreesShows) {
    if (!hasSchedstats()) {
        GTEST_SKIP() << "this kernel keeps no run times in schedstat";
    }
    ASSERT_NE(lazyRegion(), MAP_FAILED);
    for (bool pastKeptFiles : {false, true}) {
        SCOPED_TRACE(pastKeptFiles ? "past the kept files" : "through its kept files");
        Child child;
        ASSERT_GT(child.pid(), 0);
        ASSERT_EQ(child.ask('l'), 0);
        child.settle();
        auto info = reader(pastKeptFiles);
        info->everyProcess();
        auto before = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(before && before->usage);
        ASSERT_GE(before->usage->footprint, kLazyBytes);
        ASSERT_EQ(holdsStatOf(child.pid()), !pastKeptFiles);
        const auto runBefore = runTimeOf(child.pid());

        const int pidfd = int(::syscall(SYS_pidfd_open, child.pid(), 0));
        iovec range{lazyRegion(), kLazyBytes};
        const long freed = pidfd < 0 ? -1 : ::syscall(SYS_process_madvise, pidfd, &range, 1, MADV_PAGEOUT, 0);
        const int error = errno;
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        if (freed < 0) {
            GTEST_SKIP() << "no reclaim of another process's pages here: " << std::strerror(error);
        }
        ASSERT_EQ(runTimeOf(child.pid()), runBefore) << "the child slept";
        auto alone = info->basics(child.pid());
        ASSERT_TRUE(alone && alone->usage);
        ASSERT_LT(alone->usage->footprint, kLazyBytes) << "the kernel freed the pages";
        auto after = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(after && after->usage);
        EXPECT_EQ(after->usage->footprint, alone->usage->footprint);
    }
}

// A process whose parent ends is re-parented without running; one that ends drops out; a zombie
// shows as one until it is reaped.
TEST(QuietProcesses, ParentsEndingAndZombiesShow) {
    // The orphan comes to this process, which gives the role back as it found it.
    int wasSubreaper = 0;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper), 0);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct GiveBack {
        int was;
        ~GiveBack() { ::prctl(PR_SET_CHILD_SUBREAPER, was); }
    } giveBack{wasSubreaper};
    for (bool pastKeptFiles : {false, true}) {
        SCOPED_TRACE(pastKeptFiles ? "past the kept files" : "through its kept files");
        Child child;
        ASSERT_GT(child.pid(), 0);
        const pid_t grandchild = child.ask('f');
        ASSERT_GT(grandchild, 0);
        auto info = reader(pastKeptFiles);
        info->everyProcess();
        auto before = entryOf(info->everyProcess(), grandchild);
        ASSERT_TRUE(before);
        ASSERT_EQ(holdsStatOf(grandchild), !pastKeptFiles);
        EXPECT_EQ(before->ppid, child.pid());

        child.ask('x');
        // Its exit re-parents the grandchild before the zombie can be reaped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!info->basics(child.pid()) || !info->basics(child.pid())->zombie) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never became a zombie";
            std::this_thread::yield();
        }
        auto pass = info->everyProcess();
        auto zombie = entryOf(pass, child.pid());
        ASSERT_TRUE(zombie);
        EXPECT_TRUE(zombie->zombie);
        auto orphan = entryOf(pass, grandchild);
        ASSERT_TRUE(orphan);
        EXPECT_EQ(orphan->ppid, ::getpid());
        zombie = entryOf(info->everyProcess(), child.pid());
        ASSERT_TRUE(zombie);
        EXPECT_TRUE(zombie->zombie);

        child.reap();
        EXPECT_FALSE(entryOf(info->everyProcess(), child.pid()));
        ::kill(grandchild, SIGKILL);
        ::waitpid(grandchild, nullptr, 0);
        // With no pid handed out since, the pass does not list /proc: the kept files, or past them
        // the process clock, tell it ended.
        EXPECT_FALSE(entryOf(info->everyProcess(), grandchild));
        EXPECT_FALSE(entryOf(info->everyProcess(), grandchild));
    }
}
