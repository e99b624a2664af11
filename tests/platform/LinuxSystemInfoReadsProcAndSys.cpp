#include "platform/Files.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>

using namespace welmo;

using platform::fake::TempDir;

namespace {

const std::string kMachine = std::string(WELMO_FIXTURES) + "/system-metrics";

void put(const std::string& file, const std::string& text) {
    platform::createDirectories(platform::parentPath(file));
    ASSERT_TRUE(platform::writeFileAtomically(file, text));
}

} // namespace

TEST(LinuxSystemInfoReadsProcAndSys, ProcessorTicksLoadAndCores) {
    auto info = platform::makeLinuxSystemInfo(kMachine);
    auto ticks = info->processorTicks();
    ASSERT_TRUE(ticks);
    // user + nice + system + irq + softirq + steal; idle and iowait count as idle
    EXPECT_EQ(ticks->busy, 32525u + 10 + 8659 + 20 + 579 + 171);
    EXPECT_EQ(ticks->total, ticks->busy + 803713 + 478);
    EXPECT_EQ(info->activeProcessorCount(), 2);
    EXPECT_EQ(info->loadAverages(), (std::vector<double>{0.47, 0.54, 0.34}));
}

TEST(LinuxSystemInfoReadsProcAndSys, MemoryPagesSwapAndSwapOuts) {
    auto info = platform::makeLinuxSystemInfo(kMachine);
    EXPECT_EQ(info->physicalMemory(), 16384000ull * 1024);
    auto vm = info->vmStatistics();
    ASSERT_TRUE(vm);
    uint64_t perPage = vm->pageSize / 1024;
    EXPECT_EQ(vm->internal, 4000000 / perPage);
    EXPECT_EQ(vm->external, 2000000 / perPage);
    EXPECT_EQ(vm->wired, (100000 + 200000 + 20000 + 40000) / perPage);
    EXPECT_EQ(vm->compressor, 40000 / perPage);
    EXPECT_EQ(vm->free, 8000000 / perPage);
    EXPECT_EQ(vm->purgeable, 0u);
    EXPECT_EQ(vm->swapOuts, 4242u);
    EXPECT_EQ(info->swapOutCount(), 4242u);
    // The page counts alone: the same, without the swap-out count.
    auto pages = info->memoryPages();
    ASSERT_TRUE(pages);
    EXPECT_EQ(std::tuple(pages->pageSize, pages->internal, pages->external, pages->wired, pages->compressor,
                         pages->free, pages->purgeable),
              std::tuple(vm->pageSize, vm->internal, vm->external, vm->wired, vm->compressor, vm->free,
                         vm->purgeable));
    EXPECT_FALSE(pages->swapOuts);
    auto swap = info->swapUsage();
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->total, 2097148ull * 1024);
    EXPECT_EQ(swap->used, (2097148ull - 1048576) * 1024);
}

TEST(LinuxSystemInfoReadsProcAndSys, PerformanceLevelsCountPhysicalCoresByCapacity) {
    auto info = platform::makeLinuxSystemInfo(kMachine);
    EXPECT_EQ(info->sysctlInt("hw.perflevel0.physicalcpu"), 2);
    EXPECT_EQ(info->sysctlInt("hw.perflevel1.physicalcpu"), 2);
    EXPECT_EQ(info->sysctlInt("hw.no.such.name"), std::nullopt);
    EXPECT_TRUE(info->lowPowerMode());
}

TEST(LinuxSystemInfoReadsProcAndSys, MissingSourcesAreAbsent) {
    TempDir empty;
    auto info = platform::makeLinuxSystemInfo(empty.path());
    EXPECT_FALSE(info->processorTicks());
    EXPECT_FALSE(info->vmStatistics());
    EXPECT_FALSE(info->swapOutCount());
    EXPECT_FALSE(info->memoryPages());
    EXPECT_FALSE(info->swapUsage());
    EXPECT_EQ(info->physicalMemory(), 0u);
    EXPECT_TRUE(info->loadAverages().empty());
    EXPECT_EQ(info->thermalState(), platform::ThermalState::unknown);
    EXPECT_FALSE(info->sysctlInt("kern.memorystatus_vm_pressure_level"));
    // A uniform machine has no performance levels.
    EXPECT_FALSE(info->sysctlInt("hw.perflevel0.physicalcpu"));
    EXPECT_FALSE(info->lowPowerMode());
    EXPECT_FALSE(info->mountedVolumePaths());
}

// Page counts without a swap-out count leave the count unknown, never zero: a zero would make the
// next good count look like every swap-out since boot happened in one interval.
TEST(LinuxSystemInfoReadsProcAndSys, SwapOutCountUnknownWithoutItsLine) {
    struct Case {
        const char* what;
        std::optional<std::string> vmstat; // absent: no such file
        std::optional<uint64_t> swapOuts;
    } cases[] = {
        {"the counter", "pgpgout 10\npswpin 3\npswpout 77\n", 77},
        {"a count of zero", "pswpout 0\n", 0},
        {"no vmstat file", std::nullopt, std::nullopt},
        {"no pswpout line", "pswpin 3\npswpoutx 5\n", std::nullopt},
        // A kernel with more counters ahead of it: the line past the first page, or cut by its end.
        {"past the first page", std::string(5000, '#') + "\npswpout 42\n", 42},
        {"across the first page's end", std::string(4085, '#') + "\npswpout 4242\n", 4242},
    };
    for (const auto& c : cases) {
        TempDir root;
        put(root / "proc/meminfo", "MemTotal: 1024 kB\n");
        if (c.vmstat) {
            put(root / "proc/vmstat", *c.vmstat);
        }
        auto vm = platform::makeLinuxSystemInfo(root.path())->vmStatistics();
        ASSERT_TRUE(vm) << c.what;
        EXPECT_EQ(vm->swapOuts, c.swapOuts) << c.what;
    }
}

TEST(LinuxSystemInfoReadsProcAndSys, PressureLevelFromStallShares) {
    struct Case {
        const char* some;
        const char* full;
        int64_t level;
    };
    for (const Case& c : {Case{"0.00", "0.00", 1}, Case{"9.99", "0.00", 1}, Case{"12.50", "2.00", 2},
                          Case{"45.00", "5.00", 4}, Case{"15.00", "10.00", 4}}) {
        TempDir root;
        put(root / "proc/pressure/memory", std::string("some avg10=") + c.some +
                                               " avg60=0.00 avg300=0.00 total=1\n" + "full avg10=" + c.full +
                                               " avg60=0.00 avg300=0.00 total=1\n");
        auto info = platform::makeLinuxSystemInfo(root.path());
        EXPECT_EQ(info->sysctlInt("kern.memorystatus_vm_pressure_level"), c.level) << c.some << " " << c.full;
    }
}

TEST(LinuxSystemInfoReadsProcAndSys, ThermalStateIsTheWorstZoneAgainstItsTripPoints) {
    // Fixture: zone0 at 45 °C (passive 90, critical 105), zone1 at 85 °C (hot 92): within 10 °C.
    EXPECT_EQ(platform::makeLinuxSystemInfo(kMachine)->thermalState(), platform::ThermalState::fair);

    struct Case {
        int temp;
        platform::ThermalState state;
    };
    for (const Case& c :
         {Case{40000, platform::ThermalState::nominal}, Case{81000, platform::ThermalState::fair},
          Case{90000, platform::ThermalState::serious}, Case{106000, platform::ThermalState::critical}}) {
        TempDir root;
        std::string zone = root / "sys/class/thermal/thermal_zone3";
        put(zone + "/temp", std::to_string(c.temp) + "\n");
        put(zone + "/trip_point_0_type", "passive\n");
        put(zone + "/trip_point_0_temp", "90000\n");
        put(zone + "/trip_point_1_type", "critical\n");
        put(zone + "/trip_point_1_temp", "105000\n");
        put(root / "sys/class/thermal/cooling_device0/type", "Processor\n");
        EXPECT_EQ(platform::makeLinuxSystemInfo(root.path())->thermalState(), c.state) << c.temp;
    }

    TempDir noZones;
    put(noZones / "sys/class/thermal/cooling_device0/type", "Processor\n");
    EXPECT_EQ(platform::makeLinuxSystemInfo(noZones.path())->thermalState(), platform::ThermalState::unknown);
}

TEST(LinuxSystemInfoReadsProcAndSys, VolumesAreBlockDeviceMountsShownOnce) {
    auto paths = platform::makeLinuxSystemInfo(kMachine)->mountedVolumePaths();
    ASSERT_TRUE(paths);
    // Not: pseudo and memory file systems, the boot partition, a bind-mounted file, the network
    // share, the second mount of /dev/vdb.
    EXPECT_EQ(*paths, (std::vector<std::string>{"/", "/mnt/My Data", "/snap/core/1"}));
}

TEST(LinuxSystemInfoReadsProcAndSys, VolumeValuesOfTheRealRoot) {
    auto values = platform::makeLinuxSystemInfo()->volumeValues("/");
    ASSERT_TRUE(values);
    EXPECT_GT(values->totalCapacity.value_or(0), 0);
    EXPECT_TRUE(values->isLocal.has_value());
    EXPECT_FALSE(platform::makeLinuxSystemInfo()->volumeValues("/no/such/mount/point"));
}

// The volume list is kept between calls and read again once the mount table changed, including a
// change that leaves the file as long as it was.
TEST(LinuxSystemInfoReadsProcAndSys, VolumeListFollowsTheMountTable) {
    TempDir root;
    const std::string mountinfo = root / "proc/self/mountinfo";
    auto line = [](const std::string& device, const std::string& mountPoint) {
        return "30 28 " + device + " / " + mountPoint + " rw,relatime - ext4 /dev/vd" + device.substr(4) +
               " rw\n";
    };
    put(mountinfo, line("254:2", "/mnt/aaaa"));
    auto info = platform::makeLinuxSystemInfo(root.path());
    EXPECT_EQ(info->mountedVolumePaths(), (std::vector<std::string>{"/mnt/aaaa"}));
    EXPECT_EQ(info->mountedVolumePaths(), (std::vector<std::string>{"/mnt/aaaa"}));

    struct Step {
        const char* what;
        std::string table;
        std::vector<std::string> paths;
    };
    const Step steps[] = {
        {"another volume mounted",
         line("254:2", "/mnt/aaaa") + line("254:3", "/mnt/bbbb"),
         {"/mnt/aaaa", "/mnt/bbbb"}},
        {"the same length, another mount point",
         line("254:2", "/mnt/aaaa") + line("254:3", "/mnt/cccc"),
         {"/mnt/aaaa", "/mnt/cccc"}},
        {"a volume unmounted", line("254:3", "/mnt/cccc"), {"/mnt/cccc"}},
    };
    for (const auto& step : steps) {
        put(mountinfo, step.table);
        EXPECT_EQ(info->mountedVolumePaths(), step.paths) << step.what;
    }
}

// The machine's own mount table gives the same list on every call while nothing is mounted.
TEST(LinuxSystemInfoReadsProcAndSys, RealMountTableAnswersAlike) {
    auto info = platform::makeLinuxSystemInfo();
    auto first = info->mountedVolumePaths();
    ASSERT_TRUE(first);
    EXPECT_EQ(info->mountedVolumePaths(), first);
    EXPECT_EQ(platform::makeLinuxSystemInfo()->mountedVolumePaths(), first);
}

// The zones' trip points are read once; their temperatures on every call.
TEST(LinuxSystemInfoReadsProcAndSys, ThermalStateFollowsTheTemperature) {
    TempDir root;
    std::string zone = root / "sys/class/thermal/thermal_zone0";
    put(zone + "/trip_point_0_type", "passive\n");
    put(zone + "/trip_point_0_temp", "90000\n");
    put(zone + "/temp", "40000\n");
    auto info = platform::makeLinuxSystemInfo(root.path());
    EXPECT_EQ(info->thermalState(), platform::ThermalState::nominal);
    put(zone + "/temp", "91000\n");
    EXPECT_EQ(info->thermalState(), platform::ThermalState::serious);
    put(zone + "/temp", "85000\n");
    EXPECT_EQ(info->thermalState(), platform::ThermalState::fair);
}

// On the machine itself the memory and swap totals come from the kernel's counts, which are the
// ones meminfo prints.
TEST(LinuxSystemInfoReadsProcAndSys, RealMemoryAndSwapMatchMeminfo) {
    auto file = platform::readFile("/proc/meminfo");
    ASSERT_TRUE(file);
    const std::string meminfo = "\n" + *file;
    auto kib = [&](const std::string& key) {
        auto at = meminfo.find("\n" + key + ":");
        return at == std::string::npos ? 0ull
                                       : std::strtoull(meminfo.c_str() + at + key.size() + 2, nullptr, 10);
    };
    auto info = platform::makeLinuxSystemInfo();
    EXPECT_EQ(info->physicalMemory(), kib("MemTotal") * 1024);
    auto swap = info->swapUsage();
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->total, kib("SwapTotal") * 1024);
}

// On the machine itself the processors online are counted from the kernel's list of them, as the
// C library counts them; read twice through the file held open, the count stays whole.
TEST(LinuxSystemInfoReadsProcAndSys, RealProcessorCountMatchesTheSystem) {
    auto info = platform::makeLinuxSystemInfo();
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GT(online, 0);
    EXPECT_EQ(info->activeProcessorCount(), online);
    EXPECT_EQ(info->activeProcessorCount(), online);
    // The machine's ticks, through the kept /proc/stat, only grow.
    auto first = info->processorTicks();
    auto second = info->processorTicks();
    ASSERT_TRUE(first && second);
    EXPECT_GE(second->total, first->total);
    EXPECT_GT(first->total, 0u);
}
