/*
 * Checks the Linux process reader, first against a tree of fixture process entries and then
 * against the live system: pids come from numeric folder names, basics from stat and status, the
 * command line and executable path from cmdline and the executable link, and usage from processor
 * ticks and memory figures. Each fixture test builds its own reader over that folder, and the last
 * test builds one with no argument and compares what it reads with what system calls report for
 * this test process.
 */
#include "platform/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

// Folder of fixture process entries; every test but the last builds its reader over it.
const std::string kProcs = std::string(WELMO_FIXTURES) + "/monitor1/procs";
// Base that fixture start times count from: a start time is this base plus the start ticks divided
// by ticks a second.
const uint64_t kBoot = 1797082182;

// Read from the running machine, so the expected figures hold at any tick rate; at 100 ticks a
// second, 12345 ticks truncate to 123 whole seconds.
uint64_t ticks() {
    return uint64_t(::sysconf(_SC_CLK_TCK));
}

} // namespace

// The test sorts before comparing, so only which pids come back is checked, not their order.
TEST(LinuxProcessInfoReadsProc, ListsNumericEntriesOnly) {
    auto pids = platform::makeLinuxProcessInfo(kProcs)->allPids();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int32_t>{77, 900, 4242, 31337}));
}

TEST(LinuxProcessInfoReadsProc, BasicsFromStatAndStatus) {
    auto info = platform::makeLinuxProcessInfo(kProcs);
    auto b = info->basics(4242);
    ASSERT_TRUE(b);
    // The name runs from the first "(" to the last ")".
    EXPECT_EQ(b->name, "(weird) name)");
    EXPECT_EQ(b->ppid, 4000);
    EXPECT_EQ(b->uid, 501u); // the real uid, not the effective 0
    EXPECT_EQ(b->startTime, kBoot + 12345 / ticks());

    auto k = info->basics(77);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->name, "kworker/0:1-events");
    EXPECT_EQ(k->ppid, 2);

    EXPECT_FALSE(info->basics(31337)); // damaged stat
    EXPECT_FALSE(info->basics(5));     // no such process
}

TEST(LinuxProcessInfoReadsProc, CommandLineAndExecutable) {
    auto info = platform::makeLinuxProcessInfo(kProcs);
    auto line = info->commandLine(4242);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, "/opt/tool/bin/worker"); // " (deleted)" dropped
    EXPECT_EQ(line->arguments, (std::vector<std::string>{"/opt/tool/bin/worker", "--flag", "two words"}));

    // A rewritten title: one argument, NUL padding dropped; no executable link.
    auto sshd = info->commandLine(900);
    ASSERT_TRUE(sshd);
    EXPECT_EQ(sshd->path, "");
    EXPECT_EQ(sshd->arguments, (std::vector<std::string>{"sshd: /usr/sbin/sshd -D [listener]"}));

    // A kernel thread has an empty command line and no executable.
    auto kernel = info->commandLine(77);
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(kernel->arguments.empty());
    EXPECT_FALSE(info->commandLine(5));
}

TEST(LinuxProcessInfoReadsProc, UsageIsProcessorTimeAndPrivateMemory) {
    auto info = platform::makeLinuxProcessInfo(kProcs);
    auto u = info->usage(4242);
    ASSERT_TRUE(u);
    // The fixture's two tick counts, 250 and 150, are summed and scaled to nanoseconds: at 100
    // ticks a second, 400 ticks are 4,000,000,000 ns; the footprint adds two KiB figures, 7000 KiB
    // being 7,168,000 bytes.
    EXPECT_EQ(u->cpuNanos, (250u + 150u) * 1'000'000'000ull / ticks());
    EXPECT_EQ(u->footprint, (6000u + 1000u) * 1024ull);
    auto k = info->usage(77);
    ASSERT_TRUE(k);
    // A kernel thread has no memory footprint, yet its 7 ticks still count as processor time.
    EXPECT_EQ(k->footprint, 0u);
    EXPECT_EQ(k->cpuNanos, 7 * 1'000'000'000ull / ticks());
    // A damaged stat yields no usage, just as it yields no basics.
    EXPECT_FALSE(info->usage(31337));
    EXPECT_FALSE(info->hasResponsibilityQuery());
}

// The reader built with no argument reads the live system, and each figure is checked against a
// system call for this test process.
TEST(LinuxProcessInfoReadsProc, ThisVeryProcess) {
    auto info = platform::makeLinuxProcessInfo();
    int32_t me = ::getpid();
    auto pids = info->allPids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), me), pids.end());
    auto b = info->basics(me);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ppid, ::getppid());
    EXPECT_EQ(b->uid, ::getuid());
    // The start time may not lie in the future, and the next check takes the test process to have
    // started within the last 600 seconds.
    EXPECT_LE(b->startTime, uint64_t(::time(nullptr)));
    EXPECT_GE(b->startTime + 600, uint64_t(::time(nullptr)));
    auto line = info->commandLine(me);
    ASSERT_TRUE(line);
    char exe[4096] = {};
    // readlink writes no terminating NUL; the zeroed buffer and the size minus one leave room for
    // one.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(line->path, exe);
    ASSERT_FALSE(line->arguments.empty());
    auto u = info->usage(me);
    ASSERT_TRUE(u);
    // A live process always holds some memory, unlike the kernel thread of the fixture.
    EXPECT_GT(u->footprint, 0u);
    EXPECT_EQ(info->currentUid(), ::getuid());
}
