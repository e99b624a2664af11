// Starts the application (offscreen, with a store of its own) and `top -d 3 -b` side by side and
// reads both from /proc for the same stretch of time (60 s by default, 3-second samples): the
// processor time each used, as a share of one core, and their resident memory (largest seen).
// The application aims at under 1 % of one core and under 80 MB. Prints figures and ratios; never
// passes or fails.
//
//   bench-app-idle [SECONDS]

#include "core/common/Numbers.hpp"
#include "tests/app/Background.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace welmo;

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
    double cpuSeconds = 0;
    double rssMB = 0;
};

// utime + stime of /proc/<pid>/stat, and VmRSS of /proc/<pid>/status.
std::optional<Usage> usageOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) {
        f.push_back(s);
    }
    if (f.size() < 13) {
        return std::nullopt;
    }
    // Fields 14 and 15 of the line, counted after the state (field 3).
    double ticks = std::stod(f[11]) + std::stod(f[12]);
    Usage u;
    u.cpuSeconds = ticks / double(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            u.rssMB = std::stod(line.substr(6)) / 1024.0;
        }
    }
    return u;
}

std::string percent(double share) {
    return formatFixed(share * 100, 2) + " %";
}

std::string ratio(double a, double b) {
    return b > 0 ? formatFixed(a / b, 2) + "x" : "n/a";
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 60;
    char folder[] = "/tmp/bench-app-idle-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string root = folder;
    ::mkdir((root + "/run").c_str(), 0700);
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + root,
                                 "XDG_DATA_HOME=" + root + "/data",
                                 "XDG_CONFIG_HOME=" + root + "/config",
                                 "XDG_RUNTIME_DIR=" + root + "/run",
                                 "QT_QPA_PLATFORM=offscreen"};

    test_app::Background appRun({TOVIK_WELMO}, env, root + "/app");
    pid_t app = appRun.pid();
    // Start-up (the first sample and the store folder) is not what an idle minute costs.
    std::string status = root + "/data/TovikWelmo/status.json";
    for (int i = 0; i < 100 && ::access(status.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    test_app::Background topRun({"/usr/bin/top", "-d", "3", "-b"}, env, root + "/top");
    pid_t top = topRun.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto appStart = usageOf(app);
    auto topStart = usageOf(top);
    if (!appStart || !topStart) {
        std::fprintf(stderr, "bench-app-idle: the application or top did not start\n");
        return 2;
    }
    auto begin = Clock::now();
    Usage appEnd = *appStart;
    Usage topEnd = *topStart;
    double appPeak = appStart->rssMB;
    double topPeak = topStart->rssMB;
    for (int t = 0; t < seconds; t += 3) {
        std::this_thread::sleep_for(std::chrono::seconds(std::min(3, seconds - t)));
        if (auto u = usageOf(app)) {
            appEnd = *u;
            appPeak = std::max(appPeak, u->rssMB);
        }
        if (auto u = usageOf(top)) {
            topEnd = *u;
            topPeak = std::max(topPeak, u->rssMB);
        }
    }
    double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    appRun.stop();
    topRun.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);

    double appShare = (appEnd.cpuSeconds - appStart->cpuSeconds) / wall;
    double topShare = (topEnd.cpuSeconds - topStart->cpuSeconds) / wall;
    std::printf("over %s s of 3-second samples\n", formatFixed(wall, 1).c_str());
    std::printf(
        "  tovik-welmo   processor %s of one core, resident %s MB (target: under 1 %%, under 80 MB)\n",
        percent(appShare).c_str(), formatFixed(appPeak, 1).c_str());
    std::printf("  top -d 3      processor %s of one core, resident %s MB\n", percent(topShare).c_str(),
                formatFixed(topPeak, 1).c_str());
    std::printf("  ratio app/top processor %s, resident %s\n", ratio(appShare, topShare).c_str(),
                ratio(appPeak, topPeak).c_str());
    return 0;
}
