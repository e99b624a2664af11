/*
 * Sets up the rig the helper tests share: each rig copies the fixture sysfs tree into its own
 * temporary directory, starts the real helper against that copy, and waits until the helper's
 * socket appears. The tests then drive the helper through fanctl, either once or held open in the
 * background, and read the device files back, polling with eventually until a change lands.
 */
#include "HelperRig.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace welmo::testing_fanhelper {

namespace fs = std::filesystem;

namespace {

std::string device(const std::string& sys) {
    return sys + "/class/hwmon/hwmon0/";
}

} // namespace

std::vector<std::string> environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

HelperRig::HelperRig() {
    // Runs after the member initializers have set sys inside dir, so each rig writes only to its
    // own copy and never to the fixture.
    fs::copy(std::string(WELMO_FIXTURES) + "/fan-helper/sys", sys, fs::copy_options::recursive);
}

bool HelperRig::start(const std::vector<std::string>& options) {
    std::vector<std::string> args = {FAN_HELPER, "--socket", socket, "--hwmon-root", sys};
    args.insert(args.end(), options.begin(), options.end());
    helper = std::make_unique<platform::fake::StartedChild>(FAN_HELPER, args, dir.path(), environment());
    // Returns false if the child did not start, or if no socket appears within eventually's
    // default 10 s.
    return *helper && eventually([this] { return fs::exists(socket); });
}

bool HelperRig::start() {
    // Allows only this test's effective uid.
    return start({"--allow-uid", std::to_string(::geteuid())});
}

void HelperRig::stop(int signal) {
    // Only sends the signal. It neither waits nor reaps, so callers poll or reset helper
    // themselves.
    if (helper) {
        ::kill(helper->pid(), signal);
    }
}

std::string HelperRig::file(const std::string& name) const {
    // A missing or unreadable file gives an empty string.
    std::ifstream in(device(sys) + name);
    std::string line;
    std::getline(in, line);
    return line;
}

std::map<std::string, std::string> HelperRig::files() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(device(sys))) {
        all[entry.path().filename()] = file(entry.path().filename());
    }
    return all;
}

Ran fanctl(const std::vector<std::string>& arguments) {
    ChildSpec spec{FANCTL, arguments};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(30);
    auto r = runChild(spec);
    return {r.exitCode, r.output, r.error};
}

std::unique_ptr<platform::fake::StartedChild> holdingFanctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {FANCTL};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return std::make_unique<platform::fake::StartedChild>(FANCTL, args, "/", environment());
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // done is checked before the clock, so a condition that already holds returns at once. A 10 s
    // limit gives about 500 polls, 20 ms apart.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace welmo::testing_fanhelper
