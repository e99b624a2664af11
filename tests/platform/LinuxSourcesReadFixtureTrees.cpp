#include "platform/Files.hpp"
#include "platform/HIDSensors.hpp"
#include "platform/IOStats.hpp"
#include "platform/MachineInfo.hpp"
#include "platform/Network.hpp"
#include "platform/Power.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace welmo;

namespace {

const std::string kRoot = std::string(WELMO_FIXTURES) + "/sensor-sources";
const std::string kSys = kRoot + "/sys";
const std::string kProc = kRoot + "/proc";

} // namespace

TEST(LinuxSources, TemperaturesCarryDriverAndLabelAndSkipZonesHwmonShows) {
    auto readings = platform::makeLinuxHIDSensors(kSys)->temperatures();
    std::vector<std::pair<std::string, double>> got;
    for (const auto& r : readings) {
        got.emplace_back(r.name, r.celsius);
    }
    std::vector<std::pair<std::string, double>> expected{
        {"acpitz temp1", 27.8}, {"amdgpu edge", 52},     {"k10temp Tctl", 45.25},   {"k10temp Tccd1", 43},
        {"nct6775 SYSTIN", 36}, {"nct6775 AUXTIN", 200}, {"nvme Composite", 35.85}, {"nvme Composite", 38.85},
        {"pch_skylake", 41},    {"iwlwifi_1", -274},
    };
    EXPECT_EQ(got, expected); // the acpitz zone is already there through its hwmon device
}

// The sensors are found once and then only read: each reading is the driver's value of now, and a
// sensor that went away gives none.
TEST(LinuxSources, TemperaturesAreOfNowBetweenDiscoveries) {
    platform::fake::TempDir sys;
    const std::string device = sys / "class/hwmon/hwmon0";
    std::filesystem::create_directories(device);
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    write(device + "/name", "k10temp\n");
    write(device + "/temp1_input", "45000\n");
    write(device + "/temp2_input", "50000\n");
    auto sensors = platform::makeLinuxHIDSensors(sys.path());
    using Readings = std::vector<std::pair<std::string, double>>;
    auto read = [&] {
        Readings out;
        for (const auto& r : sensors->temperatures()) {
            out.emplace_back(r.name, r.celsius);
        }
        return out;
    };
    EXPECT_EQ(read(), (Readings{{"k10temp temp1", 45}, {"k10temp temp2", 50}}));
    write(device + "/temp1_input", "47500\n");
    std::filesystem::remove(device + "/temp2_input");
    EXPECT_EQ(read(), (Readings{{"k10temp temp1", 47.5}}));
}

TEST(LinuxSources, InternalBatteryOnlyWithTenthsOfADegree) {
    auto power = platform::makeLinuxPower(kSys);
    auto sources = power->powerSources();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 1u); // the mouse's battery is a device's, not the machine's
    const auto& s = sources->front();
    EXPECT_EQ(s.type, "InternalBattery");
    EXPECT_EQ(s.currentCapacity, 87);
    EXPECT_EQ(s.maxCapacity, 100);
    EXPECT_EQ(s.isCharging, false);
    EXPECT_EQ(s.powerSourceState, "Battery Power");
    EXPECT_EQ(s.timeToEmpty, 240); // 40 Wh left at 10 W

    auto battery = power->smartBattery();
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->cycleCount, 412);
    EXPECT_EQ(battery->nominalChargeCapacity, 46000000);
    EXPECT_EQ(battery->designCapacity, 52000000);
    EXPECT_EQ(battery->temperatureHundredths, 3010);
    EXPECT_FALSE(battery->adapterWatts);

    platform::fake::TempDir none;
    EXPECT_FALSE(platform::makeLinuxPower(none.path())->powerSources());
    EXPECT_FALSE(platform::makeLinuxPower(none.path())->smartBattery());
}

// Supplies come and go (a battery put in, a USB-C charger plugged): each call sees the folder as it
// is, the adapter's state included.
TEST(LinuxSources, ABatteryThatComesOrGoesIsSeenOnTheNextCall) {
    platform::fake::TempDir sys;
    const std::string folder = sys / "class/power_supply";
    std::filesystem::create_directories(folder + "/AC");
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    write(folder + "/AC/type", "Mains\n");
    write(folder + "/AC/online", "0\n");
    auto power = platform::makeLinuxPower(sys.path());
    ASSERT_TRUE(power->powerSources());
    EXPECT_TRUE(power->powerSources()->empty());
    EXPECT_FALSE(power->smartBattery());

    std::filesystem::create_directories(folder + "/BAT1");
    write(folder + "/BAT1/type", "Battery\n");
    write(folder + "/BAT1/capacity", "55\n");
    write(folder + "/BAT1/status", "Discharging\n");
    write(folder + "/BAT1/cycle_count", "7\n");
    auto sources = power->powerSources();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ(sources->front().currentCapacity, 55);
    EXPECT_EQ(sources->front().powerSourceState, "Battery Power");
    ASSERT_TRUE(power->smartBattery());
    EXPECT_EQ(power->smartBattery()->cycleCount, 7);

    write(folder + "/AC/online", "1\n");
    ASSERT_TRUE(power->powerSources());
    EXPECT_EQ(power->powerSources()->front().powerSourceState, "AC Power");

    std::filesystem::remove_all(folder + "/BAT1");
    ASSERT_TRUE(power->powerSources());
    EXPECT_TRUE(power->powerSources()->empty());
    EXPECT_FALSE(power->smartBattery());
}

TEST(LinuxSources, DiskBytesCountWholeDisksOnly) {
    auto stats = platform::makeLinuxIOStats(kSys, kProc);
    auto bytes = stats->diskBytes();
    ASSERT_TRUE(bytes);
    // nvme0n1 and sda: no partitions, no loop, device-mapper or zram.
    EXPECT_EQ(bytes->read, (1000u + 300u) * 512u);
    EXPECT_EQ(bytes->written, (2000u + 40u) * 512u);

    auto gpus = stats->gpuUtilizations();
    ASSERT_TRUE(gpus);
    EXPECT_EQ(*gpus, (std::vector<int64_t>{37, 5})); // the connector entry is not a card

    platform::fake::TempDir none;
    auto empty = platform::makeLinuxIOStats(none.path(), none.path());
    EXPECT_FALSE(empty->diskBytes());
    EXPECT_FALSE(empty->gpuUtilizations());
}

TEST(LinuxSources, InterfaceTypesFromSysfs) {
    auto net = platform::makeLinuxNetwork(kSys, kProc);
    auto info = net->interfaces();
    EXPECT_EQ(info["wlan0"].type, std::string(platform::kInterfaceTypeIEEE80211));
    EXPECT_EQ(info["eth0"].type, std::string(platform::kInterfaceTypeEthernet));
    EXPECT_EQ(info["enp5s0"].type, std::string(platform::kInterfaceTypeEthernet));
    EXPECT_FALSE(info["docker0"].type); // a bridge without hardware
    EXPECT_FALSE(info["lo"].type);
    EXPECT_FALSE(info["tun0"].type);
    EXPECT_FALSE(info["eth0"].displayName);
    EXPECT_FALSE(net->wifi());
}

TEST(LinuxSources, PrimaryInterfaceIsTheCheapestDefaultRoute) {
    auto net = platform::makeLinuxNetwork(kSys, kProc);
    EXPECT_EQ(net->primaryInterface(), "eth0"); // metric 100 beats wlan0's 600; docker0's route is down

    EXPECT_FALSE(platform::linuxfs::defaultRouteInterface(""));
    EXPECT_FALSE(platform::linuxfs::defaultRouteInterface(
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"));
    platform::fake::TempDir none;
    EXPECT_FALSE(platform::makeLinuxNetwork(none.path(), none.path())->primaryInterface());
}

TEST(LinuxSources, NetDevCountersAreSixtyFourBit) {
    auto text = platform::readFile(kProc + "/net/dev");
    ASSERT_TRUE(text);
    auto counters = platform::linuxfs::parseNetDev(*text);
    EXPECT_EQ(counters.size(), 3u); // the damaged line is skipped
    EXPECT_EQ(counters["eth0"], (std::pair<uint64_t, uint64_t>{6000000000ull, 58694}));
    EXPECT_EQ(counters["wlan0"], (std::pair<uint64_t, uint64_t>{12345, 678})); // no blank after the colon
    EXPECT_EQ(counters["lo"], (std::pair<uint64_t, uint64_t>{3267, 3267}));
}

// Byte counters alone come from /proc/net/dev, which names the interfaces the address list's link
// entries name; without that file they come from the address list itself.
TEST(LinuxSources, LinkCountersWithoutTheAddressList) {
    auto fixture = platform::makeLinuxNetwork(kSys, kProc)->linkCounters();
    ASSERT_TRUE(fixture);
    EXPECT_EQ(*fixture,
              (std::map<std::string, std::pair<uint64_t, uint64_t>>{
                  {"eth0", {6000000000ull, 58694}}, {"lo", {3267, 3267}}, {"wlan0", {12345, 678}}}));

    platform::fake::TempDir none;
    for (const auto& net :
         {platform::makeLinuxNetwork("/sys", "/proc"), platform::makeLinuxNetwork("/sys", none.path())}) {
        auto counters = net->linkCounters();
        auto list = net->addresses();
        ASSERT_TRUE(counters && list);
        std::set<std::string> links;
        for (const auto& a : *list) {
            if (a.family == platform::InterfaceAddress::Family::link) {
                links.insert(a.name);
            }
        }
        std::set<std::string> counted;
        for (const auto& [name, bytes] : *counters) {
            counted.insert(name);
        }
        EXPECT_EQ(counted, links);
    }
}

TEST(LinuxSources, MachineTexts) {
    auto info = platform::makeLinuxMachineInfo(kSys, kProc, kRoot + "/etc");
    EXPECT_EQ(info->model(), "ThinkPad T14 Gen 3");
    EXPECT_EQ(info->processorBrand(), "AMD Ryzen 7 PRO 6850U with Radeon Graphics");
    EXPECT_EQ(info->osVersion(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(info->bootTime(), 1797082182);
    EXPECT_EQ(info->computerName(), "Anna’s Studio"); // machine-info's pretty name, quotes off
    EXPECT_GT(info->systemUptime(), 0);

    std::string board = kRoot + "/devicetree";
    auto pi = platform::makeLinuxMachineInfo(board + "/sys", board + "/proc", board + "/etc");
    EXPECT_EQ(pi->model(), "Raspberry Pi 4 Model B Rev 1.4");
    EXPECT_FALSE(pi->processorBrand());
    EXPECT_FALSE(pi->bootTime());
    EXPECT_FALSE(pi->osVersion().empty());                 // no PRETTY_NAME: the kernel's name and release
    EXPECT_FALSE(pi->computerName().value_or("").empty()); // no machine-info: the host name
}

// Every sample asks for the model and the processor; they are read once, and a text that could
// not be read stays absent (the operating system's version is read again whenever its file changed). The boot
// time is read again only once the wall clock has been set, which this test does not do.
TEST(LinuxSources, MachineHardwareTextsAreReadOnce) {
    platform::fake::TempDir root;
    std::filesystem::create_directories(root / "sys/class/dmi/id");
    std::filesystem::create_directories(root / "proc");
    std::filesystem::create_directories(root / "etc");
    std::ofstream(root / "sys/class/dmi/id/product_name") << "Board One\n";
    std::ofstream(root / "proc/cpuinfo") << "processor\t: 0\nmodel name\t: Chip One\n";
    std::ofstream(root / "etc/os-release") << "PRETTY_NAME=\"System One\"\n";
    std::ofstream(root / "proc/stat") << "cpu  1 2 3 4\nbtime 1797082182\n";
    auto info = platform::makeLinuxMachineInfo(root / "sys", root / "proc", root / "etc");
    auto empty = platform::makeLinuxMachineInfo(root / "nothing", root / "nothing", root / "etc");
    EXPECT_EQ(info->model(), "Board One");
    EXPECT_EQ(info->processorBrand(), "Chip One");
    EXPECT_EQ(info->bootTime(), 1797082182);
    EXPECT_FALSE(empty->model());
    EXPECT_FALSE(empty->processorBrand());
    EXPECT_FALSE(empty->bootTime());
    std::ofstream(root / "proc/stat") << "cpu  1 2 3 4\nbtime 1797000000\n";
    std::ofstream(root / "sys/class/dmi/id/product_name") << "Board Two\n";
    std::ofstream(root / "proc/cpuinfo") << "processor\t: 0\nmodel name\t: Chip Two\n";
    std::ofstream(root / "etc/os-release") << "PRETTY_NAME=\"System Two\"\n";
    std::filesystem::create_directories(root / "nothing/class/dmi/id");
    std::ofstream(root / "nothing/class/dmi/id/product_name") << "Board Three\n";
    std::ofstream(root / "nothing/cpuinfo") << "model name\t: Chip Three\n";
    std::ofstream(root / "nothing/stat") << "btime 1797000000\n";
    EXPECT_EQ(info->model(), "Board One");
    EXPECT_EQ(info->processorBrand(), "Chip One");
    EXPECT_FALSE(empty->model());
    EXPECT_FALSE(empty->processorBrand());
    EXPECT_EQ(info->bootTime(), 1797082182);
    EXPECT_FALSE(empty->bootTime());
    EXPECT_EQ(info->osVersion(), "System Two");
    // Kept between calls while the file stays as it is; a rewrite of the same length is seen.
    EXPECT_EQ(info->osVersion(), "System Two");
    std::ofstream(root / "etc/os-release") << "PRETTY_NAME=\"System Six\"\n";
    EXPECT_EQ(info->osVersion(), "System Six");
}
