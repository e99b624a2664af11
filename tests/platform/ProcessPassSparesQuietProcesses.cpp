// The process pass spares a process that did not run: what decides it, read off a copy of /proc
// whose plain files stand for what the kernel would show.
#include "platform/ProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"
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

using platform::fake::TempDir;
using welmo::test::entryOf;

namespace {

uint64_t ticksToNanos(uint64_t ticks) {
    return ticks * 1'000'000'000ull / uint64_t(::sysconf(_SC_CLK_TCK));
}

// ---- A copy of /proc: its plain files stand for what the kernel would show ----

struct FakeProcess {
    int32_t pid = 50;
    int32_t ppid = 1;
    std::string name = "worker";
    char state = 'S';
    uint64_t userTicks = 30;
    uint64_t threads = 1;
    uint64_t startTicks = 500;
    uint32_t uid = 501;
    // Nothing: no schedstat file.
    std::optional<std::string> schedstat = "5000000 100 7";
    uint64_t swapKiB = 0;
    // The kernel's PF_KTHREAD marks a thread of its own.
    uint64_t flags = 0;
};

void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class FakeProc {
  public:
    FakeProc() {
        put(root_ / "proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime 1797082182\n");
        swap(1000, 1000);
    }
    std::string path() const { return root_.path(); }

    void write(const FakeProcess& p) {
        const std::filesystem::path dir = root_ / ("proc/" + std::to_string(p.pid));
        put(dir / "stat",
            std::to_string(p.pid) + " (" + p.name + ") " + p.state + " " + std::to_string(p.ppid) +
                " 50 50 0 -1 " + std::to_string(p.flags) + " 10 0 1 0 " + std::to_string(p.userTicks) +
                " 5 0 0 20 0 " + std::to_string(p.threads) + " 0 " + std::to_string(p.startTicks) +
                " 16777216 700 18446744073709551615 1 1 0 0 0 " + "0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
        const std::string uid = std::to_string(p.uid);
        put(dir / "status", "Name:\t" + p.name + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
                                "\nRssAnon:\t 2000 kB\nVmSwap:\t " + std::to_string(p.swapKiB) + " kB\n");
        std::filesystem::remove(dir / "schedstat");
        if (p.schedstat) {
            put(dir / "schedstat", *p.schedstat + "\n");
        }
    }
    void remove(int32_t pid) { std::filesystem::remove_all(root_ / ("proc/" + std::to_string(pid))); }
    // Nothing: no loadavg file.
    void newestPid(std::optional<int32_t> pid) {
        std::filesystem::remove(root_ / "proc/loadavg");
        if (pid) {
            put(root_ / "proc/loadavg", "0.10 0.20 0.30 1/200 " + std::to_string(*pid) + "\n");
        }
    }
    void swap(uint64_t total, uint64_t free) {
        put(root_ / "proc/meminfo", "MemTotal: 16000000 kB\nSwapTotal: " + std::to_string(total) +
                                        " kB\nSwapFree: " + std::to_string(free) + " kB\n");
    }

  private:
    TempDir root_;
};

} // namespace

// A process of one thread whose run time did not move is taken over from the last pass, even
// where its stat line was changed behind the reader's back; anything that says it may have moved
// has its stat line read again.
TEST(QuietProcesses, RunTimeDecidesWhetherAProcessIsReadAgain) {
    struct Case {
        const char* what;
        FakeProcess before;
        std::function<void(FakeProcess&, FakeProc&)> change;
        bool readAgain;
    } cases[] = {
        {"run time unchanged: taken over", {}, [](FakeProcess&, FakeProc&) {}, false},
        {"run time moved: read", {}, [](FakeProcess& p, FakeProc&) { p.schedstat = "6000000 100 8"; }, true},
        {"no schedstats in this kernel (all zero): read", FakeProcess{.schedstat = "0 0 0"},
         [](FakeProcess&, FakeProc&) {}, true},
        {"no schedstat file: read", FakeProcess{.schedstat = std::nullopt}, [](FakeProcess&, FakeProc&) {},
         true},
        {"schedstat gone since: read",
         {},
         [](FakeProcess& p, FakeProc&) { p.schedstat = std::nullopt; },
         true},
        {"schedstat unreadable: read", {}, [](FakeProcess& p, FakeProc&) { p.schedstat = "damaged"; }, true},
        {"only the count of runs moved: read",
         {},
         [](FakeProcess& p, FakeProc&) { p.schedstat = "5000000 100 8"; },
         true},
        {"only the time waited moved: taken over",
         {},
         [](FakeProcess& p, FakeProc&) { p.schedstat = "5000000 900 7"; },
         false},
        {"a run time past 64 bits: read", FakeProcess{.schedstat = "99999999999999999999 100 7"},
         [](FakeProcess&, FakeProc&) {}, true},
        {"two threads at the last read: read", FakeProcess{.threads = 2}, [](FakeProcess&, FakeProc&) {},
         true},
        {"the machine's swap moved, the process holds some: read", FakeProcess{.swapKiB = 64},
         [](FakeProcess&, FakeProc& proc) { proc.swap(1000, 500); }, true},
        {"the machine's swap moved, the process holds none: taken over",
         {},
         [](FakeProcess&, FakeProc& proc) { proc.swap(1000, 500); },
         false},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        proc.write(c.before);
        auto info = platform::makeLinuxProcessInfo(proc.path());
        // The second pass is the first that knows the run time the stat line was read at.
        for (int pass = 0; pass < 2; ++pass) {
            auto first = entryOf(info->everyProcess(), c.before.pid);
            ASSERT_TRUE(first && first->usage) << c.what;
        }
        FakeProcess after = c.before;
        after.userTicks += 70;
        after.name = "renamed";
        after.uid = 0;
        c.change(after, proc);
        // The status file is read only for a changed name: the uid shows whether it was.
        proc.write(after);
        auto second = entryOf(info->everyProcess(), c.before.pid);
        ASSERT_TRUE(second && second->usage) << c.what;
        const FakeProcess& expected = c.readAgain ? after : c.before;
        EXPECT_EQ(second->name, expected.name) << c.what;
        EXPECT_EQ(second->uid, expected.uid) << c.what;
        EXPECT_EQ(second->usage->cpuNanos, ticksToNanos(expected.userTicks + 5)) << c.what;
    }
}

// Each process is read whole every twentieth pass at least, even when its run time never moves;
// and not all of them on the same pass.
TEST(QuietProcesses, EveryProcessIsReadWholeNowAndThen) {
    FakeProc proc;
    std::vector<FakeProcess> processes;
    for (int32_t pid = 100; pid < 140; ++pid) {
        processes.push_back(FakeProcess{.pid = pid});
        proc.write(processes.back());
    }
    auto info = platform::makeLinuxProcessInfo(proc.path());
    info->everyProcess();
    info->everyProcess();
    for (auto& p : processes) {
        p.userTicks = 99;
        proc.write(p);
    }
    std::vector<int> seenAfter(processes.size(), 0);
    for (int pass = 1; pass <= 20; ++pass) {
        size_t changed = 0;
        for (const auto& e : info->everyProcess()) {
            ASSERT_TRUE(e.basics.usage);
            if (e.basics.usage->cpuNanos == ticksToNanos(99 + 5)) {
                ++changed;
                int& first = seenAfter[size_t(e.pid - 100)];
                first = first ? first : pass;
            }
        }
        EXPECT_TRUE(pass == 20 || changed < processes.size()) << "all read on pass " << pass;
    }
    for (size_t i = 0; i < processes.size(); ++i) {
        EXPECT_NE(seenAfter[i], 0) << "pid " << processes[i].pid << " never read again";
    }
}

// A thread of the kernel's own changes nothing while it does not run, so the sweep passes it by;
// once its run time moves it is read on that pass, like any other process.
TEST(QuietProcesses, KernelThreadsAreReadWhenTheyRunAndOnlyThen) {
    FakeProc proc;
    std::vector<FakeProcess> threads;
    for (int32_t pid = 100; pid < 120; ++pid) {
        threads.push_back(
            FakeProcess{.pid = pid, .ppid = 2, .name = "kworker/0:1-events", .uid = 0, .flags = 0x00200000});
        proc.write(threads.back());
    }
    auto info = platform::makeLinuxProcessInfo(proc.path());
    info->everyProcess();
    info->everyProcess();
    for (auto& t : threads) {
        t.userTicks = 99;
        t.name = "kworker/0:1-mm_percpu_wq";
        proc.write(t);
    }
    for (int pass = 1; pass <= 2 * 20; ++pass) {
        for (const auto& e : info->everyProcess()) {
            ASSERT_TRUE(e.basics.usage);
            EXPECT_TRUE(e.basics.kernelThread);
            EXPECT_EQ(e.basics.usage->cpuNanos, ticksToNanos(30 + 5))
                << "pid " << e.pid << " on pass " << pass;
            EXPECT_EQ(e.basics.name, "kworker/0:1-events") << "pid " << e.pid << " on pass " << pass;
        }
    }
    for (auto& t : threads) {
        t.schedstat = "5000001 100 8";
        proc.write(t);
    }
    auto pass = info->everyProcess();
    ASSERT_EQ(pass.size(), threads.size());
    for (const auto& e : pass) {
        EXPECT_EQ(e.basics.usage->cpuNanos, ticksToNanos(99 + 5)) << "pid " << e.pid;
        EXPECT_EQ(e.basics.name, "kworker/0:1-mm_percpu_wq") << "pid " << e.pid;
    }
}

// A child's parent that ended (or is a zombie, or whose pid another process took since) re-parented
// it without the child running: the child is read again on that pass, whichever of the two the pass
// comes to first.
TEST(QuietProcesses, AChildOfAnEndedParentIsReadAgain) {
    enum class Parent { Gone, Zombie, PidTaken };
    struct Case {
        const char* what;
        int32_t parent;
        int32_t child;
        Parent then;
    } cases[] = {
        {"parent ended, a lower pid than the child", 60, 70, Parent::Gone},
        {"parent ended, a higher pid", 80, 70, Parent::Gone},
        {"parent a zombie, a lower pid", 60, 70, Parent::Zombie},
        {"parent a zombie, a higher pid", 80, 70, Parent::Zombie},
        {"parent ended and its pid taken, a lower pid", 60, 70, Parent::PidTaken},
        {"parent ended and its pid taken, a higher pid", 80, 70, Parent::PidTaken},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        proc.newestPid(c.child);
        FakeProcess parent{.pid = c.parent, .schedstat = "9000 1 1"};
        FakeProcess child{.pid = c.child, .ppid = c.parent};
        proc.write(parent);
        proc.write(child);
        auto info = platform::makeLinuxProcessInfo(proc.path());
        info->everyProcess();
        info->everyProcess();
        if (c.then == Parent::Gone) {
            proc.remove(c.parent);
        } else if (c.then == Parent::Zombie) {
            parent.state = 'Z';
            parent.schedstat = "9500 1 1";
            proc.write(parent);
        } else {
            proc.write(
                FakeProcess{.pid = c.parent, .name = "newcomer", .startTicks = 900, .schedstat = "100 1 1"});
        }
        child.ppid = 1;
        proc.write(child);
        auto pass = info->everyProcess();
        auto seen = entryOf(pass, c.child);
        ASSERT_TRUE(seen) << c.what;
        EXPECT_EQ(seen->ppid, 1) << c.what;
        EXPECT_EQ(entryOf(pass, c.parent).has_value(), c.then != Parent::Gone) << c.what;
        // An unrelated process of a later pass is not read again for it.
        child.ppid = 1;
        child.userTicks = 1000;
        proc.write(child);
        seen = entryOf(info->everyProcess(), c.child);
        ASSERT_TRUE(seen) << c.what;
        EXPECT_EQ(seen->usage->cpuNanos, ticksToNanos(30 + 5)) << c.what;
    }
}

// /proc is listed again only once a pid was handed out since the last pass, on the pass after (a
// process shows some time after its pid is taken) and every tenth pass anyway; without a loadavg
// every pass lists. A process that went drops out either way.
TEST(QuietProcesses, ListsOnlyWhenAPidWasHandedOut) {
    FakeProc proc;
    proc.newestPid(50);
    proc.write(FakeProcess{.pid = 50});
    proc.write(FakeProcess{.pid = 40});
    auto info = platform::makeLinuxProcessInfo(proc.path());
    auto pids = [&] {
        std::vector<int32_t> out;
        for (const auto& e : info->everyProcess()) {
            out.push_back(e.pid);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(pids(), (std::vector<int32_t>{40, 50}));
    ASSERT_EQ(pids(), (std::vector<int32_t>{40, 50}));
    // A folder that shows up with no pid handed out is no process of this machine's counting.
    proc.write(FakeProcess{.pid = 60});
    EXPECT_EQ(pids(), (std::vector<int32_t>{40, 50}));
    proc.remove(40);
    EXPECT_EQ(pids(), (std::vector<int32_t>{50}));
    proc.newestPid(65);
    EXPECT_EQ(pids(), (std::vector<int32_t>{50, 60}));
    // A process whose pid was handed out before that listing but that showed only after it.
    proc.write(FakeProcess{.pid = 65});
    EXPECT_EQ(pids(), (std::vector<int32_t>{50, 60, 65}));

    // Unmoved for ten passes: listed on the tenth at the latest.
    proc.write(FakeProcess{.pid = 70});
    int listedOn = 0;
    for (int pass = 1; pass <= 10 && listedOn == 0; ++pass) {
        if (pids() == std::vector<int32_t>{50, 60, 65, 70}) {
            listedOn = pass;
        }
    }
    EXPECT_NE(listedOn, 0);
    EXPECT_GT(listedOn, 1) << "listed though no pid was handed out";

    proc.newestPid(std::nullopt);
    proc.write(FakeProcess{.pid = 80});
    EXPECT_EQ(pids(), (std::vector<int32_t>{50, 60, 65, 70, 80}));
    proc.write(FakeProcess{.pid = 90});
    EXPECT_EQ(pids(), (std::vector<int32_t>{50, 60, 65, 70, 80, 90}));
}
