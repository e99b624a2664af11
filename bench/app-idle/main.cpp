// Starts the application (offscreen, with a store of its own) and `top -d 3 -b` side by side and
// reads both from /proc for the same stretch of time (30 s by default, 3-second samples): the
// processor time each used, as a share of one core, and their resident memory (largest seen).
// Offscreen there is no tray, so the application shows its menu panel as a window of its own and
// redraws it after every sample: the cases are its load page in each meter style (bars, charts,
// dials). Rounds run the cases in turn, each round starting with the next case. The application
// aims at under 1 % of one core (no more than top) and under 80 MB. Prints figures and ratios as
// min/median/max over the rounds; never passes or fails.
//
//   bench-app-idle [SECONDS] [ROUNDS]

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
#include <map>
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

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

std::string spreadText(const Spread& s, int decimals, const char* unit) {
    return formatFixed(s.min, decimals) + unit + " / " + formatFixed(s.median, decimals) + unit + " / " +
           formatFixed(s.max, decimals) + unit;
}

struct Measured {
    double appShare = 0;
    double topShare = 0;
    double appPeakMB = 0;
    double topPeakMB = 0;
};

// One run of the application with the meter style, beside top, for the given time.
std::optional<Measured> measure(const std::string& style, int seconds) {
    char folder[] = "/tmp/bench-app-idle-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    std::string root = folder;
    ::mkdir((root + "/run").c_str(), 0700);
    std::filesystem::create_directories(root + "/config/TovikWelmo");
    // The load page in the style of the case.
    std::ofstream(root + "/config/TovikWelmo/TovikWelmo.conf")
        << "[General]\nmenuPage=0\nmeterStyle=" << style << "\n";
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + root,
                                 "XDG_DATA_HOME=" + root + "/data",
                                 "XDG_CONFIG_HOME=" + root + "/config",
                                 "XDG_RUNTIME_DIR=" + root + "/run",
                                 "QT_QPA_PLATFORM=offscreen"};

    std::optional<Measured> result;
    {
        test_app::Background appRun({TOVIK_WELMO}, env, root + "/app");
        pid_t app = appRun.pid();
        // Start-up (the first sample and the store folder) is not what an idle minute costs.
        std::string status = root + "/data/TovikWelmo/status.json";
        for (int i = 0; i < 300 && ::access(status.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        test_app::Background topRun({"/usr/bin/top", "-d", "3", "-b"}, env, root + "/top");
        pid_t top = topRun.pid();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        auto appStart = usageOf(app);
        auto topStart = usageOf(top);
        if (appStart && topStart) {
            auto begin = Clock::now();
            Usage appEnd = *appStart;
            Usage topEnd = *topStart;
            Measured m;
            m.appPeakMB = appStart->rssMB;
            m.topPeakMB = topStart->rssMB;
            for (int t = 0; t < seconds; t += 3) {
                std::this_thread::sleep_for(std::chrono::seconds(std::min(3, seconds - t)));
                if (auto u = usageOf(app)) {
                    appEnd = *u;
                    m.appPeakMB = std::max(m.appPeakMB, u->rssMB);
                }
                if (auto u = usageOf(top)) {
                    topEnd = *u;
                    m.topPeakMB = std::max(m.topPeakMB, u->rssMB);
                }
            }
            double wall = std::chrono::duration<double>(Clock::now() - begin).count();
            m.appShare = (appEnd.cpuSeconds - appStart->cpuSeconds) / wall;
            m.topShare = (topEnd.cpuSeconds - topStart->cpuSeconds) / wall;
            result = m;
        } else {
            std::fprintf(stderr, "bench-app-idle: the application or top did not start (%s)\n",
                         style.c_str());
        }
        appRun.stop();
        topRun.stop();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 30;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<std::string> cases{"bars", "charts", "dials"};
    std::map<std::string, std::vector<Measured>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string& style = cases[(i + size_t(round)) % cases.size()];
            std::fprintf(stderr, "round %d/%d: panel open on %s, %d s\n", round + 1, rounds, style.c_str(),
                         seconds);
            if (auto m = measure(style, seconds)) {
                runs[style].push_back(*m);
            }
        }
    }

    std::printf("%d round(s) of %d s of 3-second samples per case, min / median / max\n", rounds, seconds);
    std::printf("target: processor no more than top's (under 1 %% of one core), resident under 80 MB\n");
    for (const auto& style : cases) {
        std::vector<double> app, top, ratio, rss, topRss, rssRatio;
        for (const auto& m : runs[style]) {
            app.push_back(m.appShare * 100);
            top.push_back(m.topShare * 100);
            if (m.topShare > 0) {
                ratio.push_back(m.appShare / m.topShare);
            }
            rss.push_back(m.appPeakMB);
            topRss.push_back(m.topPeakMB);
            if (m.topPeakMB > 0) {
                rssRatio.push_back(m.appPeakMB / m.topPeakMB);
            }
        }
        std::printf("  panel on %-6s  tovik-welmo processor %s of one core, resident %s\n", style.c_str(),
                    spreadText(spread(app), 2, " %").c_str(), spreadText(spread(rss), 1, " MB").c_str());
        std::printf("                   top -d 3    processor %s of one core, resident %s\n",
                    spreadText(spread(top), 2, " %").c_str(), spreadText(spread(topRss), 1, " MB").c_str());
        std::printf("                   ratio app/top processor %s, resident %s\n",
                    spreadText(spread(ratio), 2, "x").c_str(), spreadText(spread(rssRatio), 2, "x").c_str());
    }
    return 0;
}
