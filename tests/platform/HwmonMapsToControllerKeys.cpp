#include "core/monitor/SMC.hpp"
#include "platform/SMCClient.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/WithoutFileRights.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;

namespace fs = std::filesystem;

namespace {

const std::string kFixture = std::string(WELMO_FIXTURES) + "/sensor-sources";

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// A writable copy of the fixture's sysfs tree, links kept as links.
struct WritableTree {
    platform::fake::TempDir dir;
    std::string sys = dir / "sys";
    WritableTree() {
        fs::copy(kFixture + "/sys", sys, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    std::string hwmon(const std::string& n) const { return sys + "/class/hwmon/" + n + "/"; }
};

} // namespace

TEST(HwmonSMCClient, MissingHwmonClassMeansNoController) {
    platform::fake::TempDir empty;
    EXPECT_EQ(platform::openLinuxSMCClient(empty.path()), nullptr);
}

TEST(HwmonSMCClient, FansFollowDriverAndDeviceNotHwmonNumber) {
    auto client = platform::openLinuxSMCClient(kFixture + "/sys");
    ASSERT_NE(client, nullptr);
    SMC smc(client);

    EXPECT_EQ(smc.readDouble("FNum"), 3);
    auto fans = smc.fans();
    ASSERT_EQ(fans.size(), 3u);
    // amdgpu (hwmon2) sorts before nct6775 (hwmon0).
    EXPECT_EQ(fans[0].rpm, 1100);
    EXPECT_EQ(fans[0].minRPM, 0);
    EXPECT_EQ(fans[0].maxRPM, 3300);
    ASSERT_TRUE(fans[0].targetRPM);
    EXPECT_NEAR(*fans[0].targetRPM, 80 * 3300 / 255.0, 0.01); // duty cycle as a share of the top speed
    EXPECT_TRUE(fans[0].manual);                              // pwm1_enable 1

    EXPECT_EQ(fans[1], (FanInfo{1, 1830, 300, 6000, fans[1].targetRPM, false}));
    EXPECT_NEAR(fans[1].targetRPM.value_or(0), 128 * 6000 / 255.0, 0.01);
    // A fan with only a speed file.
    EXPECT_EQ(fans[2], (FanInfo{2, 0, 0, 0, std::nullopt, false}));
    EXPECT_EQ(smc.read("F1Ac")->type, "flt ");
    EXPECT_EQ(smc.read("F0Md")->type, "ui8 ");
}

TEST(HwmonSMCClient, TemperatureKeysAreFloatsNamedByFamily) {
    SMC smc(platform::openLinuxSMCClient(kFixture + "/sys"));
    auto keys = smc.allKeys();
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], "#KEY");
    EXPECT_EQ(keys[1], "FNum");
    EXPECT_EQ(smc.readDouble("#KEY"), double(keys.size()));

    std::vector<std::string> temps;
    for (const auto& k : keys) {
        if (k[0] == 'T') {
            temps.push_back(k);
            EXPECT_EQ(smc.read(k)->type, "flt ") << k;
        }
    }
    // acpitz, amdgpu, k10temp (two), nct6775 (two), nvme0, nvme1.
    EXPECT_EQ(temps,
              (std::vector<std::string>{"Ts00", "Tg00", "Tp00", "Tp01", "Ts01", "Ts02", "Ts03", "Ts04"}));
    EXPECT_EQ(smc.readDouble("Tp00"), 45.25);
    EXPECT_EQ(smc.readDouble("Tp01"), 43);
    EXPECT_EQ(smc.readDouble("Tg00"), 52);
    // nvme0 (hwmon5) comes before nvme1 (hwmon4): same driver, ordered by device path.
    EXPECT_NEAR(*smc.readDouble("Ts03"), 35.85, 1e-4);
    EXPECT_NEAR(*smc.readDouble("Ts04"), 38.85, 1e-4);
    EXPECT_FALSE(smc.read("Tp02"));
}

TEST(HwmonSMCClient, WritesGoToThePwmFiles) {
    WritableTree tree;
    SMC smc(platform::openLinuxSMCClient(tree.sys));

    EXPECT_TRUE(smc.write("F1Md", 1));
    EXPECT_EQ(slurp(tree.hwmon("hwmon0") + "pwm1_enable"), "1");
    EXPECT_TRUE(smc.fan(1)->manual);
    EXPECT_TRUE(smc.write("F1Tg", 3000));
    EXPECT_EQ(slurp(tree.hwmon("hwmon0") + "pwm1"), "128");
    EXPECT_TRUE(smc.write("F1Tg", 9000));
    EXPECT_EQ(slurp(tree.hwmon("hwmon0") + "pwm1"), "255");

    EXPECT_TRUE(smc.write("F0Md", 0));
    EXPECT_EQ(slurp(tree.hwmon("hwmon2") + "pwm1_enable"), "2"); // back to the chip's automatic control

    EXPECT_FALSE(smc.write("F0Md", 2));
    EXPECT_FALSE(smc.write("F1Ac", 1000)); // a speed reading is not a setting
    EXPECT_FALSE(smc.write("F2Tg", 1000)); // no pwm file for this fan
    EXPECT_FALSE(smc.write("F2Md", 1));
    EXPECT_FALSE(smc.write("Tp00", 20));
    EXPECT_FALSE(smc.write("F1Tg", std::nan("")));
    EXPECT_EQ(slurp(tree.hwmon("hwmon0") + "pwm1"), "255");

    // An attribute that went away is not created by a write.
    fs::remove(tree.hwmon("hwmon0") + "pwm1");
    EXPECT_FALSE(smc.write("F1Tg", 3000));
    EXPECT_FALSE(fs::exists(tree.hwmon("hwmon0") + "pwm1"));
}

TEST(HwmonSMCClient, WriteFailsWhereThePwmFileIsNotWritable) {
    WritableTree tree;
    ASSERT_EQ(chmod((tree.hwmon("hwmon0") + "pwm1_enable").c_str(), 0444), 0);
    SMC smc(platform::openLinuxSMCClient(tree.sys));
    {
        // Root would write the read-only file anyway.
        test_common::WithoutFileRights asOwner;
        ASSERT_TRUE(asOwner.held());
        EXPECT_FALSE(smc.write("F1Md", 1));
    }
    EXPECT_EQ(slurp(tree.hwmon("hwmon0") + "pwm1_enable"), "2");
}
