#pragma once
// The real fan helper, run as the test's own user on a copy of a fixture hwmon tree, and the test
// client fanctl run as its users run it.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace welmo::testing_fanhelper {

// The fixture's first hwmon device: fan 0 is pwm1 (1200-6000 rpm), fan 1 is pwm2 (0-5000 rpm).
struct HelperRig {
    platform::fake::TempDir dir;
    std::string sys = dir / "sys";
    std::string socket = dir / "fan.sock";
    std::unique_ptr<platform::fake::StartedChild> helper;

    HelperRig();
    // Starts the helper with these options after --socket and --hwmon-root; false when its socket
    // did not appear.
    bool start(const std::vector<std::string>& options);
    bool start(); // serving this user only
    void stop(int signal);

    std::string file(const std::string& name) const; // a file of the fan device, its first line
    std::map<std::string, std::string> files() const;
};

struct Ran {
    int code;
    std::string out;
    std::string err;
};

Ran fanctl(const std::vector<std::string>& arguments);
// A fanctl that keeps its connection open in the background until the object goes.
std::unique_ptr<platform::fake::StartedChild> holdingFanctl(const std::vector<std::string>& arguments);

// Polls until `done` holds or the time is up.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

std::vector<std::string> environment();

} // namespace welmo::testing_fanhelper
