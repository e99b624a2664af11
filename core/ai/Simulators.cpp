/*
 * Shuts down or kills this user's simulator processes. simulatorProcesses filters a process table
 * by uid and a "/CoreSimulator/" path. killProcesses reads the table, signals the launch daemons
 * first and re-reads it until none remain or time runs out. shutdownAll runs "simctl shutdown all"
 * as a timed child and turns the result into one message line.
 */
#include "core/ai/Simulators.hpp"

#include "core/common/ChildProcess.hpp"
#include "core/common/Numbers.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "platform/Signals.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace welmo::Simulators {

namespace {

constexpr double kTableDeadline = 2.0;
constexpr size_t kOutputCharacters = 200;

// An all-whitespace view returns empty before e is sought, e.g. " \n" gives "".
std::string trimmed(std::string_view s) {
    const char* space = " \t\n\r\v\f";
    size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(space);
    return std::string(s.substr(b, e - b + 1));
}

// Whole seconds for the message; a limit past the integer range is written at its end.
int64_t wholeSeconds(double seconds) {
    // NaN has no integer value, so it is written as 0; other values are clamped and truncated
    // toward zero, e.g. 2.9 becomes 2.
    if (std::isnan(seconds)) {
        return 0;
    }
    return int64_t(std::clamp(seconds, -9.2e18, 9.2e18));
}

} // namespace

bool isSimulatorApp(const std::string& path) {
    return path == kSimulatorApp;
}

std::vector<int32_t> simulatorProcesses(const ProcessTable::Table& table, uint32_t uid) {
    std::vector<int32_t> pids;
    for (const auto& [pid, r] : table) {
        // The path only has to contain the segment somewhere, and the uid must match exactly.
        if (r.uid == uid && r.path.find("/CoreSimulator/") != std::string::npos) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::pair<int, int> killProcesses(double seconds) {
    const uint32_t me = uint32_t(::getuid());
    auto table = ProcessTable::read(kTableDeadline);
    auto pids = simulatorProcesses(table, me);
    if (pids.empty()) {
        return {0, 0};
    }
    // The launch daemons first, so they start no replacements for what goes after them.
    std::stable_partition(pids.begin(), pids.end(),
                          [&](int32_t p) { return table.at(p).name == "launchd_sim"; });
    auto signals = platform::signals();
    // SIGKILL goes out without checking the result of each send; the stable partition kept the
    // remaining pids in ascending order.
    for (int32_t p : pids) {
        signals->send(p, SIGKILL);
    }
    // The limit is clamped to 0..86400 s; even with 0, the loop sleeps 500 ms and re-reads the
    // table once.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::clamp(seconds, 0.0, 86400.0)));
    size_t left = pids.size();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Each pass counts afresh from a new table read, so a process started after the kill also
        // counts as left.
        left = simulatorProcesses(ProcessTable::read(kTableDeadline), me).size();
        if (left == 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    return {int(pids.size()), int(left)};
}

std::pair<bool, std::string> shutdownAll(double seconds) {
    return shutdownAll(seconds, kXcrun);
}

std::pair<bool, std::string> shutdownAll(double seconds, const std::string& xcrun) {
    ChildSpec spec{xcrun, {"simctl", "shutdown", "all"}};
    spec.errorToOutput = true;
    spec.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, 86400.0)));
    // The output is drained while the child runs, so a talkative simctl never stalls on a full pipe.
    auto r = runChild(spec);
    if (!r.launched) {
        return {false, std::string("xcrun not available: ") + std::strerror(r.launchError)};
    }
    if (r.timedOut) {
        return {false, "simctl shutdown all did not finish in " +
                           welmo::formatInteger(wholeSeconds(seconds)) +
                           " s; a restart frees a hung simulator"};
    }
    // Success needs a zero exit code and no signal; any other end reports at most 200 characters
    // of the trimmed, UTF-8-repaired output.
    if (r.exitCode == 0 && r.signal == 0) {
        return {true, "simctl shutdown all: done"};
    }
    std::string output = trimmed(welmo::repairUTF8(r.output));
    return {false, "simctl shutdown all failed: " +
                       output.substr(0, welmo::charactersEnd(output, kOutputCharacters))};
}

} // namespace welmo::Simulators
