// /sys reaches each fan's files through links that climb ("../../devices/…"). The kernel refuses
// such a walk beneath a root, asking the caller to try again, whenever a rename or mount happens
// anywhere on the machine in the same moment: on a busy machine the helper's writes must still land.

#include "platform/fake/TempDir.hpp"
#include "tools/fan-helper/HwmonFiles.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
namespace hwmonfiles = welmo::fanhelper::hwmonfiles;

namespace {

TEST(HwmonFiles, ReadsAndWritesThroughClimbingLinksHoldWhileFilesAreRenamed) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "sys";
    const std::string real = root + "/devices/platform/nct6775.656/hwmon/hwmon0";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(root + "/class/hwmon");
    std::filesystem::create_directory_symlink("../../devices/platform/nct6775.656/hwmon/hwmon0",
                                              root + "/class/hwmon/hwmon0");
    std::ofstream(real + "/pwm1") << "120\n";
    std::filesystem::create_directories(tmp / "elsewhere");
    std::ofstream(tmp / "elsewhere/a") << "a";

    // Renames as other programs make them all the time, beside the helper.
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        const std::string a = tmp / "elsewhere/a";
        const std::string b = tmp / "elsewhere/b";
        while (!stop.load(std::memory_order_relaxed)) {
            std::rename(a.c_str(), b.c_str());
            std::rename(b.c_str(), a.c_str());
        }
    });
    int refused = 0;
    for (int i = 0; i < 5'000; ++i) {
        const std::string value = std::to_string(i % 256);
        if (!hwmonfiles::write(root, "class/hwmon/hwmon0/pwm1", value) ||
            hwmonfiles::read(root, "class/hwmon/hwmon0/pwm1") != value) {
            ++refused;
        }
    }
    stop = true;
    renamer.join();
    EXPECT_EQ(refused, 0);
}

} // namespace
