// The kernel's "key value" tables (meminfo, vmstat, diskstats) give the same figures whatever the
// state of the text: keys missing or in another order, a value too long to be a count, a last line
// cut short, an empty file.
#include "platform/Files.hpp"
#include "platform/IOStats.hpp"
#include "platform/Network.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>

using namespace welmo;

using platform::fake::TempDir;

namespace {

// Creates the parent directories first, since each case writes into a fresh temporary root. A
// failed ASSERT_TRUE here returns only from this helper, so the calling test carries on and reads
// whatever is on disk.
void write(const std::string& file, const std::string& text) {
    platform::createDirectories(platform::parentPath(file));
    ASSERT_TRUE(platform::writeFileAtomically(file, text));
}

// Thirty digits is more than a uint64_t can hold (its largest value has twenty), so every parser
// must treat this as no value rather than a wrapped number.
const std::string kTooLong = "123456789012345678901234567890";

} // namespace

// Each case pins one rule of key matching. A key is the whole first word of a line, so "Active"
// misses "Active: 9". A key ending in a colon may be followed directly by digits ("MemTotal:5").
// The first line that gives a usable value wins, so "a 1 ... a 5" reads 1. A line that starts with
// a blank, like " b 3", does not count as key b.
TEST(KernelTables, EachKeyReadsTheFirstLineThatGivesItsValue) {
    using Values = std::vector<std::pair<std::string_view, std::optional<uint64_t>>>;
    const std::optional<uint64_t> none;
    // Values lists the keys in the order they are asked, each with its expected result; none means
    // the key must read as no value.
    struct Case {
        const char* what;
        std::string text;
        Values values;
    } cases[] = {
        {"in order", "a 1\nb 2\nc 3\n", {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"asked in another order", "a 1\nb 2\nc 3\n", {{"c", 3}, {"a", 1}, {"b", 2}}},
        {"a key missing", "a 1\nc 3\n", {{"a", 1}, {"b", none}, {"c", 3}}},
        {"a key twice", "a 1\nb 2\na 5\n", {{"a", 1}, {"b", 2}}},
        {"a key twice, asked after a key between", "a 1\nb 2\na 5\n", {{"b", 2}, {"a", 1}}},
        {"a name that starts another",
         "Active(anon): 7\nActive: 9\n",
         {{"Active", none}, {"Active:", 9}, {"Active(anon):", 7}}},
        {"a value too long, then a good one", "a " + kTooLong + "\nb 2\na 4\n", {{"a", 4}, {"b", 2}}},
        {"no value", "a\nb x\nc -3\nd 4", {{"a", none}, {"b", none}, {"c", none}, {"d", 4}}},
        {"a value right after a colon",
         "MemTotal:5\nMemFree 6\n",
         {{"MemTotal:", 5}, {"MemFree:", none}, {"MemFree", 6}}},
        {"a last line without its end", "a 1\nb 22", {{"a", 1}, {"b", 22}}},
        {"a last line cut inside its name", "a 1\nbb", {{"a", 1}, {"b", none}, {"bb", none}}},
        {"tabs, blanks and empty lines", "\n\na\t\t1\n \n b 3\nb 2\n", {{"a", 1}, {"b", 2}}},
        {"an empty text", "", {{"a", none}}},
    };
    // Keys are taken in the order of c.values so that values[i], keys[i] and c.values[i] all refer
    // to the same key.
    for (const auto& c : cases) {
        std::vector<std::string_view> keys;
        for (const auto& [key, value] : c.values) {
            keys.push_back(key);
        }
        // Every slot starts at 99, so a key expected as none proves that fields clears its slot
        // instead of leaving it as it was.
        std::vector<std::optional<uint64_t>> values(keys.size(), 99);
        platform::linuxfs::fields(c.text, keys, values);
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(values[i], c.values[i].second) << c.what << ": " << keys[i];
            // The single-key reader must agree with the batch reader on every key and every case.
            EXPECT_EQ(platform::linuxfs::field(c.text, keys[i]), c.values[i].second)
                << c.what << ": " << keys[i];
        }
    }
}

// On the machine's own tables, every key read at once gives what each key read alone gives.
TEST(KernelTables, AllKeysAtOnceReadAsEachAloneOnTheMachinesTables) {
    // The keys come from four different files and "nothing" is in none of them. Each file holds
    // only some of these keys, so both readers must also agree on keys that are absent.
    const std::vector<std::string_view> keys = {
        "MemTotal:", "Inactive(file):", "SwapFree:", "Zswap:", "pswpout", "oom_kill", "thp_collapse_alloc",
        "VmSwap:",   "RssAnon:",        "btime",     "cpu",    "nothing", "MemFree:", "pglazyfreed"};
    for (const char* file : {"/proc/meminfo", "/proc/vmstat", "/proc/self/status", "/proc/stat"}) {
        auto text = platform::readFile(file);
        ASSERT_TRUE(text) << file;
        std::vector<std::optional<uint64_t>> values(keys.size());
        platform::linuxfs::fields(*text, keys, values);
        size_t found = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(values[i], platform::linuxfs::field(*text, keys[i])) << file << ": " << keys[i];
            found += values[i] ? 1 : 0;
        }
        // At least one key must be found in each file; otherwise agreeing on all-absent keys would
        // prove nothing.
        EXPECT_GT(found, 0u) << file;
    }
}

TEST(KernelTables, MemoryPagesFromMeminfo) {
    // The expected figures come from these lines: wired 72 = Unevictable 8 + SUnreclaim 16 +
    // KernelStack 20 + PageTables 24 + SecPageTables 4; compressor is Zswap 12; internal 160 =
    // Active(anon) 120 + Inactive(anon) 40; external 340 = Active(file) 180 + Inactive(file) 160.
    const std::string whole = "MemTotal: 1000 kB\nMemFree: 400 kB\nActive: 300 kB\nInactive: 200 kB\n"
                              "Active(anon): 120 kB\nInactive(anon): 40 kB\nActive(file): 180 kB\n"
                              "Inactive(file): 160 kB\nUnevictable: 8 kB\nZswap: 12 kB\nSUnreclaim: 16 kB\n"
                              "KernelStack: 20 kB\nPageTables: 24 kB\nSecPageTables: 4 kB\n";
    // Expected KiB figures become pages as KiB × 1024 / page size, with integer division. With
    // 4096-byte pages, free 400 KiB is 100 pages.
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t kib = 1024;
    // free, active, inactive, wired, compressor, internal, external: in KiB
    using Pages = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>;
    struct Case {
        const char* what;
        std::string text;
        // Nothing is expected only when MemTotal is missing or cut short. Any other key that is
        // missing, cut or too long reads as 0, and a repeated MemFree keeps its first value of
        // 400.
        std::optional<Pages> pages;
    } cases[] = {
        {"every key", whole, Pages{400, 300, 200, 72, 12, 160, 340}},
        {"in another order",
         "SecPageTables: 4 kB\nPageTables: 24 kB\nKernelStack: 20 kB\nSUnreclaim: 16 kB\nZswap: 12 kB\n"
         "Unevictable: 8 kB\nInactive(file): 160 kB\nActive(file): 180 kB\nInactive(anon): 40 kB\n"
         "Active(anon): 120 kB\nInactive: 200 kB\nActive: 300 kB\nMemFree: 400 kB\nMemTotal: 1000 kB\n",
         Pages{400, 300, 200, 72, 12, 160, 340}},
        {"an older kernel without some",
         "MemTotal: 1000 kB\nMemFree: 400 kB\nActive: 300 kB\nInactive: 200 kB\n",
         Pages{400, 300, 200, 0, 0, 0, 0}},
        {"a key again after the one before it",
         "MemFree: 400 kB\nMemTotal: 1000 kB\nMemFree: 900 kB\nActive: 300 kB\n",
         Pages{400, 300, 0, 0, 0, 0, 0}},
        {"a value too long", "MemTotal: 1000 kB\nMemFree: " + kTooLong + " kB\nActive: 300 kB\n",
         Pages{0, 300, 0, 0, 0, 0, 0}},
        {"a last line without its end", "MemTotal: 1000 kB\nActive: 300", Pages{0, 300, 0, 0, 0, 0, 0}},
        {"a last line cut inside its name", "MemTotal: 1000 kB\nActive: 300 kB\nInactiv",
         Pages{0, 300, 0, 0, 0, 0, 0}},
        {"the machine's first line cut", "MemTota", std::nullopt},
        {"no total", "MemFree: 400 kB\n", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    // Each case gets its own root, so makeLinuxSystemInfo reads only that case's proc/meminfo.
    for (const auto& c : cases) {
        TempDir root;
        write(root / "proc/meminfo", c.text);
        auto vm = platform::makeLinuxSystemInfo(root.path())->memoryPages();
        // A result must exist exactly when one is expected. ASSERT stops the whole test on a
        // mismatch, so the unpacking below never runs on a missing value.
        ASSERT_EQ(bool(vm), bool(c.pages)) << c.what;
        if (!vm) {
            continue;
        }
        const auto [free, active, inactive, wired, compressor, internal, external] = *c.pages;
        EXPECT_EQ(vm->pageSize, page) << c.what;
        EXPECT_EQ(std::tuple(vm->free, vm->active, vm->inactive, vm->wired, vm->compressor, vm->internal,
                             vm->external),
                  std::tuple(free * kib / page, active * kib / page, inactive * kib / page,
                             wired * kib / page, compressor * kib / page, internal * kib / page,
                             external * kib / page))
            << c.what;
    }
}

TEST(KernelTables, DiskBytesFromDiskstats) {
    auto line = [](const std::string& name, const std::string& read, const std::string& written) {
        // Counting the major and minor numbers and the name, sectors read is the sixth field and
        // sectors written the tenth; the other numbers only fill the line.
        return "   8       0 " + name + " 11 2 " + read + " 33 44 5 " + written + " 66 0 77 88 0 0 0 0 0 0\n";
    };
    struct Case {
        const char* what;
        std::string text;
        // Expected totals are in 512-byte sectors. An empty file gives zeros, not nothing. In the
        // first case, sda 100/200 plus nvme0n1 1000/3 gives 1100/203. loop0 and dm-0 are left out
        // even though they have /sys/block entries, and sda1 is left out too.
        std::optional<std::pair<uint64_t, uint64_t>> sectors;
    } cases[] = {
        {"disks, a partition, a loop and a mapper",
         line("sda", "100", "200") + line("sda1", "90", "190") + line("loop0", "7", "7") +
             line("dm-0", "5", "5") + line("nvme0n1", "1000", "3"),
         std::pair<uint64_t, uint64_t>{1100, 203}},
        {"a name that is not a disk", line("sdz", "100", "200") + line("sda", "1", "2"),
         std::pair<uint64_t, uint64_t>{1, 2}},
        {"a disk listed twice", line("sda", "1", "2") + line("sda", "10", "20"),
         std::pair<uint64_t, uint64_t>{11, 22}},
        {"a value too long", line("sda", kTooLong, "200") + line("nvme0n1", "1000", "3"),
         std::pair<uint64_t, uint64_t>{1000, 3}},
        {"a value that is not a number", line("sda", "1x", "200") + line("nvme0n1", "1000", "3"),
         std::pair<uint64_t, uint64_t>{1000, 3}},
        {"too few fields", "   8       0 sda 11 2 100 33 44 5\n" + line("nvme0n1", "1000", "3"),
         std::pair<uint64_t, uint64_t>{1000, 3}},
        {"tabs between the fields", "8\t0\tsda\t1\t2\t100\t3\t4\t5\t200\n",
         std::pair<uint64_t, uint64_t>{100, 200}},
        {"a last line without its end", line("sda", "100", "200") + "   8 0 nvme0n1 1 2 1000 3 4 5 3",
         std::pair<uint64_t, uint64_t>{1100, 203}},
        {"a last line cut short", line("sda", "100", "200") + "   8 0 nvme0n1 1 2 1000 3 4",
         std::pair<uint64_t, uint64_t>{100, 200}},
        {"an empty file", "", std::pair<uint64_t, uint64_t>{0, 0}},
    };
    for (const auto& c : cases) {
        TempDir root;
        // Only these four names get /sys/block entries, so sda1 and sdz have none; per the cases,
        // sdz is skipped.
        for (const char* disk : {"sda", "nvme0n1", "loop0", "dm-0"}) {
            platform::createDirectories(root / ("sys/block/" + std::string(disk)));
        }
        write(root / "proc/diskstats", c.text);
        // The sys and proc roots are passed separately, both under the temporary root.
        auto stats = platform::makeLinuxIOStats(root / "sys", root / "proc");
        // The second read goes through what the first one kept.
        for (int round = 0; round < 2; ++round) {
            auto bytes = stats->diskBytes();
            ASSERT_EQ(bool(bytes), bool(c.sectors)) << c.what;
            if (bytes) {
                // The expected byte counts are sectors × 512. A line that is too long, not a
                // number, or short of the written field is dropped, while the other lines still
                // count.
                EXPECT_EQ(std::pair(bytes->read, bytes->written),
                          std::pair(c.sectors->first * 512, c.sectors->second * 512))
                    << c.what << ", round " << round;
            }
        }
    }
}

// A name is looked at again once it has left the table: a stick listed before its /sys/block entry
// was there, pulled out and put in again, is counted; one still listed keeps its kind.
TEST(KernelTables, DiskPluggedInAgainIsLookedAtAgain) {
    const std::string sda = "   8 0 sda 1 0 100 0 1 0 200 0 0 0 0\n";
    const std::string sdb = "   8 16 sdb 1 0 1000 0 1 0 2000 0 0 0 0\n";
    TempDir root;
    platform::createDirectories(root / "sys/block/sda");
    auto stats = platform::makeLinuxIOStats(root / "sys", root / "proc");
    using Sectors = std::pair<uint64_t, uint64_t>;
    // Rewrites diskstats and reads it through the same stats object, so what that object keeps
    // about each name carries over from call to call. A missing result shows as (0, 0).
    auto sectors = [&](const std::string& text) {
        write(root / "proc/diskstats", text);
        auto bytes = stats->diskBytes();
        return bytes ? Sectors(bytes->read / 512, bytes->written / 512) : Sectors();
    };
    EXPECT_EQ(sectors(sda + sdb), Sectors(100, 200)); // sdb not yet in /sys/block
    platform::createDirectories(root / "sys/block/sdb");
    // sdb now has its /sys/block entry, but because it has stayed listed, the earlier verdict
    // still holds.
    EXPECT_EQ(sectors(sda + sdb), Sectors(100, 200)) << "a listed name keeps its kind";
    // sdb leaves the table here, which is what makes its next appearance get looked at again.
    EXPECT_EQ(sectors(sda), Sectors(100, 200));
    EXPECT_EQ(sectors(sda + sdb), Sectors(1100, 2200)) << "plugged in again";
}

TEST(KernelTables, InterfaceBytesFromNetDev) {
    using Bytes = std::map<std::string, std::pair<uint64_t, uint64_t>>;
    const std::string head =
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n";
    // Received bytes are the first field after the colon and sent bytes the ninth; a line needs
    // all nine to count, as the cut last line with exactly nine shows.
    auto line = [](const std::string& name, const std::string& received, const std::string& sent) {
        return "  " + name + ": " + received + " 10 0 0 0 0 0 0 " + sent + " 20 0 0 0 0 0 0\n";
    };
    struct Case {
        const char* what;
        std::string text;
        // Maps each interface name to its (received, sent) bytes. Unlike the disk table, an
        // interface listed twice keeps its later line (3, 4) instead of summing. The header lines,
        // a name of blanks and any malformed line add nothing.
        Bytes bytes;
    } cases[] = {
        {"every interface",
         head + line("lo", "5", "5") + line("eth0", "6000000000", "7") + line("wlan0", "1", "2"),
         {{"lo", {5, 5}}, {"eth0", {6000000000ull, 7}}, {"wlan0", {1, 2}}}},
        {"no blank after the colon, tabs between",
         head + "wlan0:12\t3 0 0 0 0 0 0\t\t45 6\n",
         {{"wlan0", {12, 45}}}},
        {"an interface listed twice",
         head + line("eth0", "1", "2") + line("eth0", "3", "4"),
         {{"eth0", {3, 4}}}},
        {"a value too long",
         head + line("eth0", "123456789012345678901234567890", "2") + line("lo", "1", "1"),
         {{"lo", {1, 1}}}},
        {"too few fields", head + "  eth0: 1 2 3 4 5 6 7 8\n" + line("lo", "1", "1"), {{"lo", {1, 1}}}},
        {"a last line without its end", head + "  eth0: 1 2 3 4 5 6 7 8 9", {{"eth0", {1, 9}}}},
        {"a last line cut inside its name", head + line("lo", "1", "1") + "  eth", {{"lo", {1, 1}}}},
        {"a name of blanks", head + "   : 1 2 3 4 5 6 7 8 9\n", {}},
        {"an empty file", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::linuxfs::parseNetDev(c.text), c.bytes) << c.what;
    }
}

TEST(KernelTables, ProcessorTicksFromStat) {
    // A per-processor line and an interrupt line follow the summary line; their numbers must not
    // be added in.
    const std::string rest = "cpu0 1 2 3 4 5 6 7 8 9 10\nintr 5 6\n";
    // busy: user + nice + system + irq + softirq + steal; total adds idle and iowait.
    struct Case {
        const char* what;
        std::string text;
        // Worked example for "every field": busy = 1+2+3+6+7+8 = 27 and total = 27+40+50 = 117;
        // the last two fields, 9 and 10, are left out. A number that is too long stops reading, so
        // that case counts like the four-field one, 6/46. The result is also nothing when the
        // first line is a processor's own, or when the line has no end.
        std::optional<std::pair<uint64_t, uint64_t>> ticks;
    } cases[] = {
        {"every field", "cpu  1 2 3 40 50 6 7 8 9 10\n" + rest, std::pair<uint64_t, uint64_t>{27, 117}},
        {"an older kernel's four", "cpu 1 2 3 40\n" + rest, std::pair<uint64_t, uint64_t>{6, 46}},
        {"tabs between", "cpu \t1\t2\t3\t40\t50\n", std::pair<uint64_t, uint64_t>{6, 96}},
        {"three are too few", "cpu  1 2 3\n" + rest, std::nullopt},
        {"a value too long ends the numbers", "cpu  1 2 3 40 123456789012345678901234567890 6 7 8\n",
         std::pair<uint64_t, uint64_t>{6, 46}},
        {"a line without its end", "cpu  1 2 3 40 50 6 7 8", std::nullopt},
        {"a processor's line first", rest, std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir root;
        write(root / "proc/stat", c.text);
        // processorTicks reads proc/stat under the given root, the same way memoryPages reads
        // meminfo above.
        auto ticks = platform::makeLinuxSystemInfo(root.path())->processorTicks();
        ASSERT_EQ(bool(ticks), bool(c.ticks)) << c.what;
        if (ticks) {
            EXPECT_EQ(std::pair(ticks->busy, ticks->total), *c.ticks) << c.what;
        }
    }
}
