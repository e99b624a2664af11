#include "platform/ProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;

using platform::fake::TempDir;

namespace {

// What the pass reads of one process, written as the kernel lays out stat, status and statm.
struct Process {
    std::string name = "worker";
    uint64_t start = 500;
    uint64_t minorFaults = 10;
    uint64_t majorFaults = 1;
    uint64_t userTicks = 30;
    uint64_t virtualBytes = 1 << 24;
    uint64_t residentPages = 700;
    uint32_t uid = 501;
    uint64_t anonKiB = 2000;
    uint64_t swapKiB = 0;
    uint64_t statmResident = 700;
    uint64_t statmShared = 200;
    // Without the kernel's flag of a random layout, as under `setarch -R`.
    bool randomLayout = false;
    uint64_t startStack = 0;
    uint64_t argStart = 0;
    uint64_t argEnd = 0;
    uint64_t envStart = 0;
    uint64_t envEnd = 0;
};

// The machine's swap in KiB; no meminfo at all when absent.
struct Swap {
    uint64_t total = 0;
    uint64_t free = 0;
};

constexpr int32_t kPid = 50;

void put(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
}

void write(const TempDir& root, const Process& p, std::optional<Swap> swap, bool status = true,
           bool statm = true) {
    put(root / "proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime 1797082182\n");
    std::filesystem::remove(root / "proc/meminfo");
    if (swap) {
        put(root / "proc/meminfo", "MemTotal: 16000000 kB\nSwapTotal: " + std::to_string(swap->total) +
                                       " kB\nSwapFree: " + std::to_string(swap->free) + " kB\n");
    }
    const std::string dir = root / ("proc/" + std::to_string(kPid));
    put(dir + "/stat", std::to_string(kPid) + " (" + p.name + ") S 1 50 50 0 -1 " +
                           (p.randomLayout ? "4194304 " : "0 ") + std::to_string(p.minorFaults) + " 0 " +
                           std::to_string(p.majorFaults) + " 0 " + std::to_string(p.userTicks) +
                           " 5 0 0 20 0 1 0 " + std::to_string(p.start) + " " +
                           std::to_string(p.virtualBytes) + " " + std::to_string(p.residentPages) +
                           " 18446744073709551615 1 1 " + std::to_string(p.startStack) +
                           " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 " + std::to_string(p.argStart) + " " +
                           std::to_string(p.argEnd) + " " + std::to_string(p.envStart) + " " +
                           std::to_string(p.envEnd) + " 0\n");
    std::filesystem::remove(dir + "/status");
    if (status) {
        const std::string uid = std::to_string(p.uid);
        put(dir + "/status", "Name:\t" + p.name + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
                                 "\nVmRSS:\t 9999 kB\nRssAnon:\t " + std::to_string(p.anonKiB) +
                                 " kB\nVmSwap:\t " + std::to_string(p.swapKiB) + " kB\n");
    }
    std::filesystem::remove(dir + "/statm");
    if (statm) {
        put(dir + "/statm", "4096 " + std::to_string(p.statmResident) + " " + std::to_string(p.statmShared) +
                                " 10 0 300 0\n");
    }
}

uint64_t pageBytes() {
    return uint64_t(::sysconf(_SC_PAGESIZE));
}

std::optional<platform::ProcessBasics> only(const std::vector<platform::ProcessEntry>& pass) {
    if (pass.size() != 1 || pass[0].pid != kPid) {
        return std::nullopt;
    }
    return pass[0].basics;
}

} // namespace

// A process seen before is read again from its stat file alone unless that file shows its memory,
// its users or its program can have changed; the second pass below finds status and statm as the
// case leaves them, so a file read that should not happen shows in the result.
TEST(ProcessPass, ReadsAgainOnlyWhatCanHaveChanged) {
    const Swap none{1000, 1000};
    const Swap used{1000, 400};
    struct Case {
        const char* what;
        std::optional<Swap> swapBefore;
        Process before;
        std::optional<Swap> swapAfter;
        std::function<void(Process&)> change;
        bool status;
        bool statm;
        // The user id and footprint in KiB the second pass gives; nothing: the process is left out.
        std::optional<std::pair<uint32_t, uint64_t>> expected;
    } cases[] = {
        {"nothing moved: the stat file alone",
         used,
         {},
         used,
         [](Process& p) { p.userTicks += 7; },
         false,
         false,
         std::pair{501u, 2000ull}},
        {"resident pages moved, no swap anywhere: statm",
         none,
         {},
         none,
         [](Process& p) {
             p.residentPages = 900;
             p.statmResident = 900;
             p.statmShared = 100;
         },
         false,
         true,
         std::pair{501u, 800 * pageBytes() / 1024}},
        {"resident pages moved, swap in use: status",
         used,
         {},
         used,
         [](Process& p) {
             p.residentPages = 900;
             p.anonKiB = 3000;
             p.swapKiB = 40;
         },
         true,
         true,
         std::pair{501u, 3040ull}},
        {"faults counted: status",
         used,
         {},
         used,
         [](Process& p) {
             p.minorFaults += 1;
             p.anonKiB = 2100;
         },
         true,
         false,
         std::pair{501u, 2100ull}},
        {"a major fault alone: status",
         used,
         {},
         used,
         [](Process& p) {
             p.majorFaults += 1;
             p.swapKiB = 0;
             p.anonKiB = 2004;
         },
         true,
         false,
         std::pair{501u, 2004ull}},
        {"size moved (an unmap): status",
         used,
         {},
         used,
         [](Process& p) {
             p.virtualBytes -= 4096;
             p.anonKiB = 1996;
         },
         true,
         false,
         std::pair{501u, 1996ull}},
        {"the machine's swap moved, the process has some: status", used, Process{.swapKiB = 64},
         Swap{1000, 500}, [](Process& p) { p.swapKiB = 32; }, true, false, std::pair{501u, 2032ull}},
        {"the machine's swap moved, the process has none: the stat file alone",
         used,
         {},
         Swap{1000, 500},
         [](Process&) {},
         false,
         false,
         std::pair{501u, 2000ull}},
        {"no meminfo, the process has swap: status", std::nullopt, Process{.swapKiB = 64}, std::nullopt,
         [](Process& p) { p.swapKiB = 8; }, true, false, std::pair{501u, 2008ull}},
        {"swap comes into use: status, not statm",
         none,
         {},
         used,
         [](Process& p) {
             p.residentPages = 600;
             p.anonKiB = 1600;
             p.swapKiB = 400;
         },
         true,
         true,
         std::pair{501u, 2000ull}},
        {"another program (exec): status for its user",
         used,
         {},
         used,
         [](Process& p) {
             p.name = "other";
             p.uid = 0;
         },
         true,
         false,
         std::pair{0u, 2000ull}},
        {"another start time (the pid taken again): read whole",
         used,
         {},
         used,
         [](Process& p) {
             p.start = 900;
             p.uid = 502;
             p.anonKiB = 10;
         },
         true,
         false,
         std::pair{502u, 10ull}},
        {"a new process without status: left out",
         used,
         {},
         used,
         [](Process& p) { p.start = 900; },
         false,
         true,
         std::nullopt},
        {"memory moved and neither file left: left out",
         used,
         {},
         used,
         [](Process& p) { p.residentPages = 1; },
         false,
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir root;
        write(root, c.before, c.swapBefore);
        auto info = platform::makeLinuxProcessInfo(root.path());
        auto first = only(info->everyProcess());
        ASSERT_TRUE(first && first->usage) << c.what;
        EXPECT_EQ(first->uid, c.before.uid) << c.what;
        EXPECT_EQ(first->usage->footprint, (c.before.anonKiB + c.before.swapKiB) * 1024) << c.what;

        Process after = c.before;
        c.change(after);
        write(root, after, c.swapAfter, c.status, c.statm);
        auto second = info->everyProcess();
        if (!c.expected) {
            EXPECT_TRUE(second.empty()) << c.what;
            continue;
        }
        auto b = only(second);
        ASSERT_TRUE(b && b->usage) << c.what;
        EXPECT_EQ(b->name, after.name) << c.what;
        EXPECT_EQ(b->uid, c.expected->first) << c.what;
        EXPECT_EQ(b->usage->footprint, c.expected->second * 1024) << c.what;
        EXPECT_EQ(b->usage->cpuNanos,
                  (after.userTicks + 5) * 1'000'000'000ull / uint64_t(::sysconf(_SC_CLK_TCK)))
            << c.what;
    }
}

// A pass gives for every process what reading its record alone gives.
TEST(ProcessPass, GivesWhatEachRecordGives) {
    auto fixtures = platform::makeLinuxProcessInfo(std::string(WELMO_FIXTURES) + "/process-info");
    for (int round = 0; round < 2; ++round) {
        auto pass = fixtures->everyProcess();
        std::vector<int32_t> pids;
        for (const auto& e : pass) {
            pids.push_back(e.pid);
            EXPECT_EQ(std::optional(e.basics), fixtures->basics(e.pid)) << e.pid;
        }
        std::sort(pids.begin(), pids.end());
        // 31337's stat is damaged and it has no record.
        EXPECT_EQ(pids, (std::vector<int32_t>{77, 900, 4242})) << round;
    }
}

// Real memory that a child maps and touches, then gives back, shows in the next pass each time.
TEST(ProcessPass, FollowsAChildsMemoryBothWays) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    constexpr size_t kBytes = 64 << 20;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        char step;
        void* block = nullptr;
        while (::read(toChild[0], &step, 1) == 1) {
            if (step == 'a') {
                block = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                std::fill_n(static_cast<char*>(block), kBytes, 'x');
            } else if (step == 'f') {
                ::munmap(block, kBytes);
            }
            (void)!::write(fromChild[1], &step, 1);
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto info = platform::makeLinuxProcessInfo();
    auto footprint = [&] {
        for (const auto& e : info->everyProcess()) {
            if (e.pid == child && e.basics.usage) {
                return e.basics.usage->footprint;
            }
        }
        return uint64_t(0);
    };
    auto step = [&](char s) {
        char done = 0;
        ASSERT_EQ(::write(toChild[1], &s, 1), 1);
        ASSERT_EQ(::read(fromChild[0], &done, 1), 1);
    };
    const uint64_t before = footprint();
    EXPECT_EQ(footprint(), before);
    step('a');
    const uint64_t grown = footprint();
    EXPECT_GE(grown, before + kBytes);
    step('f');
    EXPECT_LT(footprint(), grown - kBytes / 2);
    ::close(toChild[1]);
    ::waitpid(child, nullptr, 0);
    ::close(fromChild[0]);
}

namespace {

size_t openDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

bool listed(const std::vector<platform::ProcessEntry>& pass, pid_t pid) {
    return std::any_of(pass.begin(), pass.end(),
                       [&](const platform::ProcessEntry& e) { return e.pid == pid; });
}

} // namespace

// From its first pass on a process's stat file is kept open; the process still drops out of the
// pass that follows its end, and the files close with the reader.
TEST(ProcessPass, KeptStatFilesFollowTheProcessToItsEnd) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            ::pause();
        }
    }
    // The machine's counters that every reader shares (vmstat, loadavg) stay open for the
    // program's life: a first reader opens them before the count.
    platform::makeLinuxProcessInfo()->everyProcess();
    const size_t before = openDescriptors();
    auto info = platform::makeLinuxProcessInfo();
    EXPECT_TRUE(listed(info->everyProcess(), child));
    EXPECT_GT(openDescriptors(), before + 1) << "kept from the first pass";
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(listed(info->everyProcess(), child)) << pass;
    }
    EXPECT_GT(openDescriptors(), before + 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(listed(info->everyProcess(), child));
    info.reset();
    EXPECT_EQ(openDescriptors(), before);
}

// The kernel marks its own threads in the flags of their stat line.
TEST(ProcessPass, KernelThreadsAreMarked) {
    for (const auto& [flags, kernelThread] : {std::pair{"69238880", true}, std::pair{"4194560", false}}) {
        TempDir root;
        put(root / "proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime 1797082182\n");
        put(root / "proc/2/stat", std::string("2 (kthreadd) S 0 0 0 0 -1 ") + flags +
                                      " 0 0 0 0 0 3 0 0 20 0 1 0 5 0 0 18446744073709551615 0 0 0 0 0 0 0 "
                                      "2147483647 0 0 0 0 17 1 0 0 0 0 0\n");
        put(root / "proc/2/status", "Name:\tkthreadd\nUid:\t0\t0\t0\t0\n");
        auto info = platform::makeLinuxProcessInfo(root.path());
        auto pass = info->everyProcess();
        ASSERT_EQ(pass.size(), 1u) << flags;
        EXPECT_EQ(pass[0].basics.kernelThread, kernelThread) << flags;
        EXPECT_EQ(info->basics(2), std::optional(pass[0].basics)) << flags;
    }
}

// On the machine's own /proc a kernel thread is read from its stat file alone, on the first pass
// and through its kept file after: its user id and memory are still what its status file says.
TEST(ProcessPass, KernelThreadsOfThisMachineAgreeWithTheirStatusFiles) {
    auto info = platform::makeLinuxProcessInfo();
    for (int pass = 0; pass < 2; ++pass) {
        size_t checked = 0;
        for (const auto& e : info->everyProcess()) {
            auto whole = e.basics.kernelThread ? info->basics(e.pid) : std::nullopt;
            if (!whole) {
                continue;
            }
            ++checked;
            EXPECT_EQ(e.basics.uid, whole->uid) << e.pid << " pass " << pass;
            ASSERT_TRUE(e.basics.usage && whole->usage) << e.pid;
            EXPECT_EQ(e.basics.usage->footprint, whole->usage->footprint) << e.pid << " pass " << pass;
        }
        if (checked == 0) {
            GTEST_SKIP() << "no kernel threads in sight here";
        }
    }
}

// A copy of /proc is no kernel: its files read on after their folder went, so none is kept open
// and a process whose folder was removed drops out of the next pass.
TEST(ProcessPass, ProcessesOfACopyDropOutWithTheirFolder) {
    TempDir root;
    write(root, Process{}, Swap{1000, 1000});
    auto info = platform::makeLinuxProcessInfo(root.path());
    ASSERT_TRUE(only(info->everyProcess()));
    std::filesystem::remove_all(root / ("proc/" + std::to_string(kPid)));
    EXPECT_TRUE(info->everyProcess().empty());
}

// A command line is read by walking the process's memory, which a process stuck in the kernel can
// hold for good (here a pipe without a writer in its place): the pass never reads one, also for a
// process laid out without address randomization (the stat line's flags say so), whose program
// cannot be told from its addresses. Only the details query, which has a deadline, reads it.
TEST(ProcessPass, NeverWaitsOnACommandLine) {
    TempDir root;
    Process p;
    write(root, p, Swap{1000, 1000});
    const std::string line = root / ("proc/" + std::to_string(kPid) + "/cmdline");
    ASSERT_EQ(::mkfifo(line.c_str(), 0600), 0);
    auto info = platform::makeLinuxProcessInfo(root.path());
    auto pass = std::async(std::launch::async, [&] {
        auto first = info->everyProcess();
        // Ran since: read whole again.
        p.userTicks += 7;
        write(root, p, Swap{1000, 1000});
        return std::pair{first, info->everyProcess()};
    });
    const bool done = pass.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Lets each read that waits on the pipe go: it ends at once with nothing.
    while (pass.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (int writer = ::open(line.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) {
            ::close(writer);
        }
    }
    ASSERT_TRUE(done) << "the pass waited on the command line";
    auto [first, second] = pass.get();
    EXPECT_TRUE(only(first));
    EXPECT_TRUE(only(second));
}

// Laid out without randomization, a process's program and stack lie where those of a program started
// in its place would: what the pass gives as its program stays while it runs (it is asked its
// command line once), changes at once when its stack, arguments or environment move, and, where
// only its faults moved (the same program started again with arguments as long), at most once in
// a number of passes. Laid out at random, its addresses alone tell.
TEST(ProcessPass, AProgramLaidOutFixedKeepsItsValueUntilSomethingShowsAnother) {
    const Swap none{1000, 1000};
    const uint64_t every = platform::linuxfs::kRecheckEvery;
    struct Step {
        const char* what;
        std::function<void(Process&)> change;
        // Passes with nothing more changed, then whether the value changed, laid out fixed.
        uint64_t passes;
        bool changed;
    } steps[] = {
        {"it ran", [](Process& p) { p.userTicks += 7; }, 1, false},
        {"it ran for many passes", [](Process& p) { p.userTicks += 7; }, 3 * every, false},
        {"its arguments moved", [](Process& p) { p.argEnd += 1; }, 1, true},
        {"its environment moved", [](Process& p) { p.envStart += 32; }, 1, true},
        {"its stack moved", [](Process& p) { p.startStack += 32; }, 1, true},
        {"it faulted right after", [](Process& p) { p.minorFaults += 50; }, 1, false},
        {"and some passes more", [](Process&) {}, every - 2, false},
        {"and the passes for a new look", [](Process&) {}, 1, true},
        {"then passes with nothing new", [](Process&) {}, every, false},
        {"it faulted long after", [](Process& p) { p.minorFaults += 50; }, 1, true},
        {"it faulted on every pass", [](Process& p) { p.minorFaults += 50; }, 1, false},
    };
    for (const bool randomLayout : {false, true}) {
        TempDir root;
        Process p;
        p.randomLayout = randomLayout;
        p.startStack = 140000000;
        p.argStart = 7001;
        p.argEnd = 7050;
        p.envStart = 7050;
        p.envEnd = 7100;
        write(root, p, none);
        auto info = platform::makeLinuxProcessInfo(root.path());
        auto first = only(info->everyProcess());
        ASSERT_TRUE(first);
        uint64_t program = first->program;
        // Long enough for the first look to have aged.
        for (uint64_t pass = 0; pass < every; ++pass) {
            ASSERT_TRUE(only(info->everyProcess()));
        }
        for (const auto& step : steps) {
            const std::string what = std::string(step.what) + (randomLayout ? ", laid out at random" : "");
            if (step.what == std::string("it faulted on every pass")) {
                // Faulted at every pass since the last look: a new one only every so many passes.
                int looks = 0;
                for (uint64_t pass = 0; pass < 3 * every; ++pass) {
                    p.minorFaults += 50;
                    p.userTicks += 1;
                    write(root, p, none);
                    auto got = only(info->everyProcess());
                    ASSERT_TRUE(got) << what;
                    looks += got->program != program;
                    program = got->program;
                }
                EXPECT_LE(looks, randomLayout ? 0 : 3) << what;
                EXPECT_GE(looks, randomLayout ? 0 : 2) << what;
                continue;
            }
            step.change(p);
            write(root, p, none);
            std::optional<platform::ProcessBasics> got;
            for (uint64_t pass = 0; pass < step.passes; ++pass) {
                got = only(info->everyProcess());
                ASSERT_TRUE(got) << what;
            }
            // Laid out at random, the stack still tells.
            const bool expected = randomLayout ? step.what == std::string("its stack moved") : step.changed;
            EXPECT_EQ(got->program != program, expected) << what;
            program = got->program;
        }
    }
}
