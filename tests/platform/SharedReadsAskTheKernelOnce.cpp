// The machine's counters that the system counters and the process pass both take (vmstat, loadavg,
// sysinfo) are asked of the kernel once a sample, and no reader ever gets an older reading than it
// would have made itself.
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/SharedReads.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using platform::fake::TempDir;
using platform::linuxsys::SharedReading;
using platform::linuxsys::VmstatReader;

TEST(SharedReads, EachReaderGetsAReadingOnceAndNeverAStaleOne) {
    struct Step {
        size_t reader;
        double at; // seconds on the reading's clock
        int value; // what the reader gets: the number of the read that made it
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"two readers of one sample share a read", {{0, 0, 1}, {1, 0.01, 1}}},
        {"the next sample reads again", {{0, 0, 1}, {1, 0.01, 1}, {0, 3, 2}, {1, 3.01, 2}}},
        {"a reader that asks again reads again", {{0, 0, 1}, {0, 0.01, 2}, {1, 0.02, 2}}},
        {"in either order", {{1, 0, 1}, {0, 0.01, 1}, {1, 3, 2}, {0, 3, 2}}},
        {"a reading past its freshness is made anew", {{0, 0, 1}, {1, 1.5, 2}}},
        {"a clock that went back reads anew", {{0, 5, 1}, {1, 4, 2}}},
    };
    for (const auto& c : cases) {
        double now = 0;
        int reads = 0;
        SharedReading<int> shared(2, 1.0, [&now] { return now; });
        for (const auto& step : c.steps) {
            now = step.at;
            EXPECT_EQ(shared.take(step.reader, [&reads] { return ++reads; }), step.value)
                << c.what << ", reader " << step.reader << " at " << step.at;
        }
    }
}

// All the counts in the first page the kernel gives: one read. A count past it, or one this kernel
// does not keep: the whole file, and a count found missing from the whole file is not looked for
// past the first page again.
TEST(SharedReads, VmstatIsReadAsFarAsItsCounts) {
    const std::string counts =
        "pswpout 7\npglazyfreed 100\nthp_collapse_alloc 20\nthp_underused_split_page 3\noom_kill 1\n";
    const std::string page(5000, '#');
    struct Case {
        const char* what;
        std::string text;
        std::optional<uint64_t> swapOuts;
        uint64_t moves;
        size_t firstReads;
        size_t laterReads;
    } cases[] = {
        {"every count in the first page", counts + page + "\n", 7, 124, 1, 1},
        {"a count past the first page",
         "pswpout 7\npglazyfreed 100\n" + page +
             "\nthp_collapse_alloc 20\nthp_underused_split_page 3\noom_kill 1\n",
         7, 124, 2, 2},
        {"a count cut by the first page's end", std::string(4080, '#') + "\n" + counts, 7, 124, 2, 2},
        {"an older kernel without two of them", "pswpout 7\npglazyfreed 100\noom_kill 1\n" + page + "\n", 7,
         101, 2, 1},
        {"no swap-out count at all", "pglazyfreed 100\n", std::nullopt, 100, 2, 1},
        {"in another order",
         "oom_kill 1\nthp_underused_split_page 3\nthp_collapse_alloc 20\npglazyfreed 100\n"
         "pswpout 7\n",
         7, 124, 1, 1},
        {"a value too long", "pswpout 123456789012345678901234567890\npglazyfreed 100\n", std::nullopt, 100,
         2, 1},
        {"a last line without its end", "pswpout 7\npglazyfreed 100\noom_kill 1", 7, 101, 2, 2},
        {"a last line cut inside its name", "pswpout 7\npglazyfreed 100\noom_ki", 7, 100, 2, 1},
        {"an empty file", "", std::nullopt, 0, 2, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(platform::writeFileAtomically(dir / "vmstat", c.text)) << c.what;
        VmstatReader reader(dir / "vmstat");
        auto first = reader.read();
        ASSERT_TRUE(first) << c.what;
        EXPECT_EQ(first->swapOuts, c.swapOuts) << c.what;
        EXPECT_EQ(first->kernelMoves, c.moves) << c.what;
        EXPECT_EQ(reader.reads(), c.firstReads) << c.what;
        auto later = reader.read();
        ASSERT_TRUE(later) << c.what;
        EXPECT_EQ(later->kernelMoves, c.moves) << c.what;
        EXPECT_EQ(reader.reads(), c.firstReads + c.laterReads) << c.what;
    }
    TempDir dir;
    EXPECT_FALSE(VmstatReader(dir / "vmstat").read()) << "no file";
}

// One sample on the machine's own kernel: the system counters and the process pass take one
// reading of each shared source between them.
TEST(SharedReads, ASampleAsksTheKernelOnceForEach) {
    auto system = platform::makeLinuxSystemInfo();
    auto processes = platform::makeLinuxProcessInfo();
    auto& machine = platform::linuxsys::machineReads();
    auto sample = [&] {
        system->swapOutCount();
        system->loadAverages();
        system->physicalMemory();
        system->swapUsage();
        processes->everyProcess();
    };
    sample();
    for (int i = 0; i < 3; ++i) {
        const size_t vmstat = machine.vmstatReads();
        const size_t loadavg = machine.loadavgReads();
        const size_t kernelInfo = machine.kernelInfoReads();
        sample();
        EXPECT_EQ(machine.vmstatReads() - vmstat, 1u) << "sample " << i;
        EXPECT_EQ(machine.loadavgReads() - loadavg, 1u) << "sample " << i;
        EXPECT_EQ(machine.kernelInfoReads() - kernelInfo, 1u) << "sample " << i;
    }
}
