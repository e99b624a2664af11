// The real helper on a fixture hwmon tree, driven by fanctl: the pwm files change as hwmon's would,
// refused calls change nothing, and manual control never outlives the client that took it.

#include "HelperRig.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing_fanhelper;

namespace {

// Sends one raw frame and gives the reply's text, or nothing when the helper closed the connection.
std::optional<std::string> rawCall(const std::string& socketPath, const std::string& json) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    uint32_t n = uint32_t(json.size());
    std::string frame{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    frame += json;
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::string in;
    char buffer[512];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        in.append(buffer, size_t(got));
        if (in.size() >= 4 &&
            in.size() - 4 >= (uint32_t(uint8_t(in[0])) << 24 | uint32_t(uint8_t(in[1])) << 16 |
                              uint32_t(uint8_t(in[2])) << 8 | uint8_t(in[3]))) {
            break;
        }
    }
    ::close(fd);
    if (in.size() < 4) {
        return std::nullopt;
    }
    return in.substr(4);
}

} // namespace

TEST(FanHelperOnFixture, FanctlSetsReadsAndResetsAFan) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    auto holder = holdingFanctl({"--socket", rig.socket, "set", "0", "manual", "4080", "--hold", "60"});
    // 4080 of 6000 rpm as a duty of 255, written once manual mode is on.
    ASSERT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "1" && rig.file("pwm1") == "173"; }))
        << rig.file("pwm1_enable") << " " << rig.file("pwm1");
    EXPECT_EQ(rig.file("pwm2_enable"), "2");

    auto status = fanctl({"--socket", rig.socket, "status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("fan 0 manual 1830 rpm, target 4070 (1200-6000); fan 1 auto 950 rpm (0-5000)"),
              std::string::npos)
        << status.out;

    auto automatic = fanctl({"--socket", rig.socket, "set", "0", "auto"});
    EXPECT_EQ(automatic.out, "true fan 0: auto\n");
    EXPECT_EQ(rig.file("pwm1_enable"), "2"); // the chip's automatic control

    auto holder2 = holdingFanctl({"--socket", rig.socket, "set", "1", "manual", "2500", "--hold", "60"});
    ASSERT_TRUE(eventually([&] { return rig.file("pwm2_enable") == "1"; }));
    auto reset = fanctl({"reset", "--socket", rig.socket});
    EXPECT_EQ(reset.code, 0) << reset.err;
    EXPECT_EQ(reset.out, "true\n");
    EXPECT_EQ(rig.file("pwm2_enable"), "2");
}

TEST(FanHelperOnFixture, ASpeedAboveTheTopIsWrittenAsTheTop) {
    struct Row {
        std::string fan, rpm, pwm, reply;
    };
    const Row rows[] = {
        {"0", "9000", "255", "true fan 0: 6000 rpm\n"},
        {"1", "9000", "255", "true fan 1: 5000 rpm\n"}, // no minimum, still held to its maximum
        {"0", "100", "51", "true fan 0: 1200 rpm\n"},
    };
    for (const auto& r : rows) {
        HelperRig rig;
        ASSERT_TRUE(rig.start());
        std::string pwm = "pwm" + std::to_string(std::stoi(r.fan) + 1);
        auto holder = holdingFanctl({"set", r.fan, "manual", r.rpm, "--socket", rig.socket, "--hold", "60"});
        // Manual mode is switched on before the duty is written: wait for both.
        EXPECT_TRUE(eventually([&] { return rig.file(pwm + "_enable") == "1" && rig.file(pwm) == r.pwm; }))
            << r.fan << " " << r.rpm << ": " << rig.file(pwm + "_enable") << " " << rig.file(pwm);
    }
}

TEST(FanHelperOnFixture, RefusedCallsLeaveEveryFileAsItWas) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    auto before = rig.files();

    auto unknown = fanctl({"--socket", rig.socket, "set", "7", "manual", "3000"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.out, "false no fan 7\n");

    auto mode = rawCall(rig.socket, R"({"fan":0,"id":1,"method":"setFan","mode":"turbo","rpm":3000})");
    EXPECT_EQ(mode, R"({"id":1,"message":"mode must be auto or manual","ok":false})");
    // A speed JSON cannot hold as a number is a malformed call: the helper hangs up.
    EXPECT_FALSE(rawCall(rig.socket, R"({"fan":0,"id":1,"method":"setFan","mode":"manual","rpm":1e999})"));
    EXPECT_FALSE(rawCall(rig.socket, R"({"fan":0,"id":1,"method":"setFan","mode":"manual","rpm":"NaN"})"));

    // The client refuses such a speed before it is sent.
    auto nan = fanctl({"--socket", rig.socket, "set", "0", "manual", "nan"});
    EXPECT_EQ(nan.code, 2);
    EXPECT_EQ(rig.files(), before);

    // The helper still serves after the malformed calls.
    EXPECT_EQ(fanctl({"--socket", rig.socket, "status"}).code, 0);
}

TEST(FanHelperOnFixture, AClientThatDiesWhileAFanIsManualGetsItPutBack) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    auto holder = holdingFanctl({"--socket", rig.socket, "set", "0", "manual", "4080", "--hold", "120"});
    ASSERT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "1"; }));
    holder.reset(); // SIGKILL
    EXPECT_TRUE(eventually([&] { return rig.file("pwm1_enable") == "2"; }, std::chrono::seconds(35)));
}

TEST(FanHelperOnFixture, AClientThatSetsAndLeavesLeavesNothingManual) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    auto set = fanctl({"--socket", rig.socket, "set", "1", "manual", "2500"});
    EXPECT_EQ(set.out, "true fan 1: 2500 rpm\n");
    EXPECT_TRUE(eventually([&] { return rig.file("pwm2_enable") == "2"; }));
    EXPECT_EQ(rig.file("pwm2"), "128"); // the speed it had was written before control went back
}

TEST(FanHelperOnFixture, StoppingTheHelperPutsTheFansBackAndRemovesItsSocket) {
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    auto holder = holdingFanctl({"--socket", rig.socket, "set", "1", "manual", "2500", "--hold", "60"});
    ASSERT_TRUE(eventually([&] { return rig.file("pwm2_enable") == "1"; }));
    rig.stop(SIGTERM);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(rig.socket); }));
    EXPECT_TRUE(eventually([&] { return rig.file("pwm2_enable") == "2"; }));
}

TEST(FanHelperOnFixture, AUserNotAllowedIsHungUpOn) {
    HelperRig rig;
    ASSERT_TRUE(rig.start({"--allow-uid", std::to_string(::geteuid() + 1)}));
    auto before = rig.files();
    auto status = fanctl({"--socket", rig.socket, "status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.err, "error: the fan helper closed the connection\n");
    auto set = fanctl({"--socket", rig.socket, "set", "0", "manual", "3000"});
    EXPECT_EQ(set.code, 1);
    EXPECT_EQ(rig.files(), before);
}

TEST(FanHelperOnFixture, AClientOfAnotherUidIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a client under another uid";
    }
    HelperRig rig;
    ::chmod(rig.dir.path().c_str(), 0755); // the other user must reach the socket itself
    ASSERT_TRUE(rig.start({"--allow-uid", "0"}));
    // Everything the child needs is made before the fork: another thread of this process may hold
    // the allocator's lock at that moment, so the child makes only system calls.
    const std::string json = R"({"id":1,"method":"status"})";
    const uint32_t n = uint32_t(json.size());
    const std::string frame = std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + json;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", rig.socket.c_str());
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(0);
        }
        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char reply[4];
        ::_exit(::recv(fd, reply, sizeof reply, MSG_WAITALL) > 0 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: answered, 3: could not switch user";
    // Its own user is still served.
    EXPECT_TRUE(rawCall(rig.socket, R"({"id":1,"method":"status"})"));
}

TEST(FanHelperOnFixture, AnUnsafePlaceForTheSocketIsRefused) {
    struct Row {
        std::function<void(HelperRig&)> spoil;
        std::string error;
    };
    const Row rows[] = {
        {[](HelperRig& r) { ::chmod(r.dir.path().c_str(), 0777); }, "may be written by others"},
        {[](HelperRig& r) { std::ofstream(r.socket) << "x"; }, "exists and is not a socket"},
    };
    for (const auto& row : rows) {
        HelperRig rig;
        row.spoil(rig);
        ChildSpec spec{FAN_HELPER,
                       {"serve", "--socket", rig.socket, "--hwmon-root", rig.sys, "--allow-uid", "0"}};
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(10);
        auto r = runChild(spec);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.error.find(row.error), std::string::npos) << r.error;
    }
}
