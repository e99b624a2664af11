// The real helper on a fixture hwmon tree: no fan is ever stopped or slowed below its floor, every
// fan it takes goes back to the control it was found under (also after the helper was killed, by the
// next helper or by the unit's stop command), a hand-back that fails runs the fan at full speed and
// is tried again, and no write leaves the hwmon root.

#include "HelperRig.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing_fanhelper;

namespace {

namespace fs = std::filesystem;

std::string device(const HelperRig& rig) {
    return rig.sys + "/class/hwmon/hwmon0/";
}

void put(const HelperRig& rig, const std::string& name, const std::string& text) {
    std::ofstream(device(rig) + name) << text << "\n";
}

Ran restoreCommand(const HelperRig& rig) {
    ChildSpec spec{FAN_HELPER, {"restore", "--socket", rig.socket}};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(60);
    auto r = runChild(spec);
    return {r.exitCode, r.output, r.error};
}

// The helper of `rig` killed outright while fan 0 is manual at 4080 rpm, as a crash or the OOM
// killer would end it: it hands nothing back itself.
void killWhileFanZeroIsManual(HelperRig& rig) {
    ASSERT_TRUE(rig.start());
    auto holder = holdingFanctl({"--socket", rig.socket, "set", "0", "manual", "4080", "--hold", "60"});
    ASSERT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "1" && rig.file("pwm1") == "173"; }));
    rig.stop(SIGKILL);
    rig.helper.reset(); // reaped
    holder.reset();
    ASSERT_EQ(rig.file("pwm1_enable"), "1") << "the killed helper handed the fan back after all";
    // Its socket stays behind; the test waits for the next helper's own.
    fs::remove(rig.socket);
}

} // namespace

TEST(FanHelperFloor, AFanIsNeverStoppedNorSetBelowItsFloor) {
    struct Row {
        std::string fan, rpm;
        int code;
        std::string reply, pwm;
    };
    // Fan 1 has no minimum file: its floor is 30 % of its 5000 rpm, a duty of 77 of 255.
    const Row rows[] = {
        {"1", "0", 1, "false speed for fan 1 must be above 0 rpm\n", "48"},
        {"1", "-300", 1, "false speed for fan 1 must be above 0 rpm\n", "48"},
        {"1", "1", 0, "true fan 1: 1500 rpm\n", "77"},
        {"1", "100", 0, "true fan 1: 1500 rpm\n", "77"},
        {"1", "2500", 0, "true fan 1: 2500 rpm\n", "128"},
        {"0", "0", 1, "false speed for fan 0 must be above 0 rpm\n", "64"},
    };
    for (const auto& r : rows) {
        HelperRig rig;
        fs::remove(device(rig) + "fan2_min");
        ASSERT_TRUE(rig.start());
        std::string pwm = "pwm" + std::to_string(std::stoi(r.fan) + 1);
        auto set = fanctl({"--socket", rig.socket, "set", r.fan, "manual", r.rpm});
        EXPECT_EQ(set.code, r.code) << r.rpm << " " << set.err;
        EXPECT_EQ(set.out, r.reply) << r.rpm;
        EXPECT_EQ(rig.file(pwm), r.pwm) << r.rpm;
        // A refused speed leaves the fan to its chip; a set one goes back when the client leaves.
        EXPECT_TRUE(eventually([&] { return rig.file(pwm + "_enable") == "2"; })) << r.rpm;
    }
}

TEST(FanHelperHandBack, AutomaticIsTheModeTheFanWasFoundIn) {
    HelperRig rig;
    put(rig, "pwm2_enable", "5"); // the chip's own fan curve, not its default automatic mode
    ASSERT_TRUE(rig.start());
    auto holder = holdingFanctl({"--socket", rig.socket, "set", "1", "manual", "2500", "--hold", "60"});
    ASSERT_TRUE(eventually([&] { return rig.file("pwm2_enable") == "1"; }));
    auto automatic = fanctl({"--socket", rig.socket, "set", "1", "auto"});
    EXPECT_EQ(automatic.out, "true fan 1: auto\n");
    EXPECT_EQ(rig.file("pwm2_enable"), "5");
    // The fans it never took stay as they are, whatever it is told.
    auto untouched = fanctl({"--socket", rig.socket, "set", "0", "auto"});
    EXPECT_EQ(untouched.code, 0) << untouched.out;
    EXPECT_EQ(rig.file("pwm1_enable"), "2");
}

TEST(FanHelperHandBack, TheNextHelperGivesBackWhatAKilledOneTook) {
    HelperRig rig;
    put(rig, "pwm1_enable", "5");
    killWhileFanZeroIsManual(rig);
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "5"; })) << rig.file("pwm1_enable");
    // Handed back once: the helper after that one finds nothing left to give back.
    put(rig, "pwm1_enable", "2");
    rig.stop(SIGTERM);
    ASSERT_TRUE(eventually([&] { return !fs::exists(rig.socket); }));
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(fanctl({"--socket", rig.socket, "status"}).code, 0);
    EXPECT_EQ(rig.file("pwm1_enable"), "2");
}

TEST(FanHelperHandBack, TheUnitsStopCommandGivesBackWhatAKilledHelperTook) {
    HelperRig rig;
    killWhileFanZeroIsManual(rig);
    auto restored = restoreCommand(rig);
    EXPECT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(rig.file("pwm1_enable"), "2");
    // Run again (a stop after a clean end), it has nothing to do.
    auto again = restoreCommand(rig);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

TEST(FanHelperHandBack, AFanThatRefusesToGoBackRunsAtFullSpeedAndIsTriedAgain) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    auto holder = holdingFanctl({"--socket", rig.socket, "set", "0", "manual", "4080", "--hold", "60"});
    ASSERT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "1" && rig.file("pwm1") == "173"; }));
    // The mode can no longer be written: a folder stands where the file was.
    fs::remove(device(rig) + "pwm1_enable");
    fs::create_directory(device(rig) + "pwm1_enable");
    holder.reset(); // the client that held the fan leaves: the helper hands it back, and fails
    EXPECT_TRUE(eventually([&] { return rig.file("pwm1") == "255"; })) << rig.file("pwm1");
    fs::remove(device(rig) + "pwm1_enable");
    put(rig, "pwm1_enable", "1");
    EXPECT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "2"; })) << rig.file("pwm1_enable");
}

TEST(FanHelperStatus, AMachineWithoutAWritableFanAnswersWithAnError) {
    HelperRig rig;
    for (const char* name : {"pwm1", "pwm1_enable", "pwm2", "pwm2_enable"}) {
        fs::remove(device(rig) + name);
    }
    ASSERT_TRUE(rig.start());
    auto status = fanctl({"--socket", rig.socket, "status"});
    EXPECT_EQ(status.out.rfind("error: ", 0), 0u) << status.out;

    HelperRig none;
    fs::remove_all(none.sys + "/class");
    ASSERT_TRUE(none.start());
    auto empty = fanctl({"--socket", none.socket, "status"});
    EXPECT_EQ(empty.out.rfind("error: ", 0), 0u) << empty.out;
}

TEST(FanHelperWrites, NeverFollowALinkOutOfTheHwmonRoot) {
    struct Row {
        std::string file;
        std::string reply;
    };
    const Row rows[] = {
        {"pwm1", "false target write failed for fan 0\n"},
        {"pwm1_enable", "false manual mode refused for fan 0\n"},
    };
    for (const auto& r : rows) {
        HelperRig rig;
        std::string outside = rig.dir / "outside";
        std::ofstream(outside) << rig.file(r.file) << "\n";
        fs::remove(device(rig) + r.file);
        fs::create_symlink(outside, device(rig) + r.file);
        ASSERT_TRUE(rig.start());
        auto set = fanctl({"--socket", rig.socket, "set", "0", "manual", "4080"});
        EXPECT_EQ(set.out, r.reply) << r.file;
        std::ifstream in(outside);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, r.file == "pwm1" ? "64" : "2") << r.file;
    }
}

TEST(FanHelperWrites, FollowTheLinksOfARealSysfsThatStayInside) {
    // As in /sys: class/hwmon/hwmon0 is a link into the devices tree.
    HelperRig rig;
    std::string real = rig.sys + "/devices/platform/nct6775.656/hwmon/hwmon0";
    fs::create_directories(fs::path(real).parent_path());
    fs::rename(rig.sys + "/class/hwmon/hwmon0", real);
    fs::create_directory_symlink("../../devices/platform/nct6775.656/hwmon/hwmon0",
                                 rig.sys + "/class/hwmon/hwmon0");
    ASSERT_TRUE(rig.start());
    auto set = fanctl({"--socket", rig.socket, "set", "0", "manual", "4080"});
    EXPECT_EQ(set.out, "true fan 0: 4080 rpm\n");
    EXPECT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "2"; }));
    EXPECT_EQ(rig.file("pwm1"), "173");
}

TEST(FanHelperRecord, NoFanIsTakenThatCouldNotBeGivenBackLater) {
    // The record cannot be written: folders stand where the file and its spare place go.
    HelperRig rig;
    fs::create_directories(rig.dir / "taken-fans.json/x");
    fs::create_directories(rig.dir / "taken-fans.json.bad/x");
    ASSERT_TRUE(rig.start());
    auto set = fanctl({"--socket", rig.socket, "set", "0", "manual", "4080"});
    EXPECT_EQ(set.out, "false manual mode refused for fan 0\n");
    EXPECT_EQ(rig.file("pwm1_enable"), "2");
    EXPECT_EQ(rig.file("pwm1"), "64");
}

TEST(FanHelperRecord, ADamagedRecordIsKeptAsideAndTheHelperServes) {
    HelperRig rig;
    std::ofstream(rig.dir / "taken-fans.json") << "{\"fans\":[{\"fan\":0,";
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(fanctl({"--socket", rig.socket, "status"}).code, 0);
    EXPECT_TRUE(fs::exists(rig.dir / "taken-fans.json.bad"));
    auto set = fanctl({"--socket", rig.socket, "set", "0", "manual", "4080", "--hold", "0"});
    EXPECT_EQ(set.out, "true fan 0: 4080 rpm\n");
}
