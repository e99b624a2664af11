#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

using platform::fake::TempDir;
using platform::linuxfs::KeptFile;

namespace {

std::string textOf(KeptFile& file, size_t limit = 1 << 20, bool oneRead = false) {
    std::string buffer;
    auto view = file.read(buffer, limit, oneRead);
    return view ? std::string(*view) : std::string("(none)");
}

} // namespace

// Held open, a kernel file gives what the kernel says now, not what it said at the open.
TEST(KeptKernelFiles, AHeldProcFileGivesTheKernelsTextOfNow) {
    char before[16] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, before), 0);
    KeptFile comm("/proc/thread-self/comm");
    ASSERT_EQ(::prctl(PR_SET_NAME, "kept-one"), 0);
    EXPECT_EQ(textOf(comm), "kept-one\n");
    EXPECT_TRUE(comm.held());
    // The same length, so a reader that trusted the old size would be none the wiser.
    ASSERT_EQ(::prctl(PR_SET_NAME, "kept-two"), 0);
    EXPECT_EQ(textOf(comm), "kept-two\n");
    ASSERT_EQ(::prctl(PR_SET_NAME, "k"), 0);
    EXPECT_EQ(textOf(comm), "k\n");
    ::prctl(PR_SET_NAME, before);

    // A table of many records, read again from its start: whole each time, and only the head with
    // one read.
    KeptFile vmstat("/proc/vmstat");
    const std::string first = textOf(vmstat);
    const std::string second = textOf(vmstat);
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(first.substr(0, first.find(' ')), second.substr(0, second.find(' ')));
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), std::count(second.begin(), second.end(), '\n'));
    EXPECT_LE(textOf(vmstat, 64, true).size(), 64u);
}

// A file of another kind (a stand-in under another root) is opened for each read: a replacement
// of the same size, written in place or moved over it, is seen at once.
TEST(KeptKernelFiles, AnOrdinaryFileIsNeverHeld) {
    TempDir t;
    const std::string path = t / "stat";
    ASSERT_TRUE(platform::writeFileAtomically(path, "cpu 1 2 3\n"));
    KeptFile file(path);
    EXPECT_EQ(textOf(file), "cpu 1 2 3\n");
    EXPECT_FALSE(file.held());
    std::ofstream(path, std::ios::in | std::ios::out) << "cpu 4";
    EXPECT_EQ(textOf(file), "cpu 4 2 3\n");
    ASSERT_TRUE(platform::writeFileAtomically(path, "cpu 7 8 9\n"));
    EXPECT_EQ(textOf(file), "cpu 7 8 9\n");
    std::filesystem::remove(path);
    EXPECT_EQ(textOf(file), "(none)");
    ASSERT_TRUE(platform::writeFileAtomically(path, "back\n"));
    EXPECT_EQ(textOf(file), "back\n");
}

// A missing file is remembered as missing for the wait given, then looked for again; one that is
// there is never kept from its reader by that wait.
TEST(KeptKernelFiles, AMissingFileIsLookedForAgainAfterTheWait) {
    TempDir t;
    const std::string path = t / "platform_profile";
    KeptFile never(path, std::chrono::hours(1));
    KeptFile soon(path, std::chrono::seconds(1));
    EXPECT_EQ(textOf(never), "(none)");
    EXPECT_EQ(textOf(soon), "(none)");
    ASSERT_TRUE(platform::writeFileAtomically(path, "low-power\n"));
    EXPECT_EQ(textOf(never), "(none)");
    std::string seen;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         seen != "low-power\n" && std::chrono::steady_clock::now() < end;) {
        seen = textOf(soon);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, "low-power\n");
    ASSERT_TRUE(platform::writeFileAtomically(path, "balanced\n"));
    EXPECT_EQ(textOf(soon), "balanced\n");
}

// The source of a held file goes (a process ends, a device is unplugged): the read gives nothing
// and lets the file go, so that the next read looks at the path again.
TEST(KeptKernelFiles, AHeldFileWhoseSourceWentIsLetGo) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    KeptFile stat("/proc/" + std::to_string(child) + "/stat");
    EXPECT_EQ(textOf(stat).rfind(std::to_string(child) + " (", 0), 0u);
    EXPECT_TRUE(stat.held());
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(textOf(stat), "(none)");
    EXPECT_FALSE(stat.held());
}
