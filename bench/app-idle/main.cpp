// The running application's cost at rest beside `top -d 3 -b` over the same stretch of time: the
// processor time each used (every thread's run time, as the scheduler counts it), as a share of one
// core, and the application's resident memory (largest seen). Three
// cases: under a tray with the panel closed, under a tray with the panel open (brought up by a second
// start, as a user does), and without a tray, where the panel is a window that stays open, on the
// load page in each meter style (bars, charts, dials). Targets:
// at most 0.5x top with the panel closed and 0.7x with it open, at about 150 processes. Both sides
// are measured over the same stretch, with the same processes running; which of the two starts
// first alternates round by round. Each round runs every case once, in turn order changing round by
// round; prints each round's ratio, with the processes counted at the start and the end of its
// stretch (sleeping processes are added only below 150, so a busy machine has more), and the
// min/median/max per case. Measuring starts once the application is up, the panel (where it is
// open) is on screen and two more sampling cycles have passed, not after a fixed time; the open
// panel must still be on screen at the end of the stretch, else the round fails and is not counted.
// Ends with 1 when a round failed; the targets neither pass nor fail it.
//
//   bench-app-idle [SECONDS-PER-ROUND] [ROUNDS]

#include "bench/BenchChildren.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Files.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

// The processor time one process spends from start() on, to the nanosecond: the sum of its threads'
// run times (/proc/<pid>/task/*/schedstat), a thread that ends counted up to where it was last seen.
// The ticks of /proc/<pid>/stat are sampled at the timer interrupt: they miss much of a program
// whose threads wake briefly, and would set the application against top with a bias of its own.
// Where the kernel keeps no run times, the ticks are all there is.
class RunTime {
  public:
    explicit RunTime(pid_t pid) : pid_(pid) {}

    // Reads every thread now; false once the process has gone.
    bool look() {
        const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            return false;
        }
        bool any = false;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') {
                continue;
            }
            std::ifstream in(folder + "/" + e->d_name + "/schedstat");
            unsigned long long ns = 0;
            if (in >> ns) {
                auto& seen = threads_[std::atoi(e->d_name)];
                seen = std::max<uint64_t>(seen, ns);
                any = true;
            }
        }
        ::closedir(dir);
        if (!any) {
            ticks_ = true;
        }
        if (auto u = usageOf(pid_)) {
            lastTicks_ = u->cpuSeconds;
        }
        return true;
    }
    void start() {
        look();
        threadsAtStart_ = threads_;
        ticksAtStart_ = lastTicks_;
    }
    double seconds() const {
        if (ticks_) {
            return lastTicks_ - ticksAtStart_;
        }
        uint64_t ns = 0;
        for (const auto& [tid, run] : threads_) {
            auto before = threadsAtStart_.find(tid);
            ns += run - (before == threadsAtStart_.end() ? 0 : before->second);
        }
        return double(ns) / 1e9;
    }
    bool fromTicks() const { return ticks_; }

  private:
    pid_t pid_;
    std::map<int, uint64_t> threads_;
    std::map<int, uint64_t> threadsAtStart_;
    bool ticks_ = false;
    double lastTicks_ = 0;
    double ticksAtStart_ = 0;
};

// Whether `done` held within 30 s, looked at ten times a second.
bool waitUntil(const std::function<bool()>& done) {
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The file's inode, 0 while there is none: the status file is replaced whole at every cycle.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether the application finished `cycles` more sampling cycles, each replacing the status file.
bool cyclesPass(const std::string& statusFile, int cycles) {
    for (int i = 0; i < cycles; ++i) {
        const ino_t before = inodeOf(statusFile);
        if (!waitUntil([&] { return inodeOf(statusFile) != before; })) {
            return false;
        }
    }
    return true;
}

// The windows of `pid` that are mapped, as xdotool finds them; nothing when it cannot tell.
std::optional<std::set<std::string>> mappedWindows(const test_app::XServer& x, pid_t pid) {
    auto found = x.xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), ""});
    if (!found) {
        // xdotool ends with 1 when nothing matched.
        if (!platform::pathExists(test_app::kXdotool)) {
            return std::nullopt;
        }
        return std::set<std::string>{};
    }
    std::set<std::string> out;
    std::istringstream in(*found);
    for (std::string w; in >> w;) {
        out.insert(w);
    }
    return out;
}

enum class Case { trayClosed, trayOpen, noTray, noTrayCharts, noTrayDials };
const char* name(Case c) {
    switch (c) {
    case Case::trayClosed:
        return "tray, panel closed";
    case Case::trayOpen:
        return "tray, panel open";
    case Case::noTray:
        return "no tray, panel a window";
    case Case::noTrayCharts:
        return "no tray, panel on charts";
    case Case::noTrayDials:
        return "no tray, panel on dials";
    }
    return "";
}

struct Round {
    bool fromTicks = false;
    double appShare = 0;
    double topShare = 0;
    double appRSS = 0;
    // At the start and at the end of the measured stretch.
    size_t processesAtStart = 0;
    size_t processesAtEnd = 0;
};

// One run of the application in `c` beside top for `seconds`; nothing when it did not come up.
// `closed` tells a round whose panel was no longer open at the end of the stretch.
std::optional<Round> runCase(Case c, const std::vector<std::string>& base, const test_app::XServer* x,
                             const platform::fake::TempDir& tmp, int seconds, bool topFirst, bool* closed) {
    // A store and a runtime folder of the run's own: every run starts as the first instance.
    static int runs = 0;
    const std::string root = tmp / ("run-" + std::to_string(++runs));
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/run").c_str(), 0700);
    std::vector<std::string> env = base;
    env.insert(env.end(),
               {"HOME=" + root, "XDG_DATA_HOME=" + root + "/data", "XDG_CONFIG_HOME=" + root + "/config",
                "XDG_CACHE_HOME=" + root + "/cache", "XDG_RUNTIME_DIR=" + root + "/run"});
    // The load page in the meter style of the case.
    const char* style = c == Case::noTrayCharts ? "charts" : c == Case::noTrayDials ? "dials" : "bars";
    ::mkdir((root + "/config").c_str(), 0700);
    ::mkdir((root + "/config/TovikWelmo").c_str(), 0700);
    std::ofstream(root + "/config/TovikWelmo/TovikWelmo.conf")
        << "[General]\nmenuPage=0\nmeterStyle=" << style << "\n";
    if (c == Case::noTray || c == Case::noTrayCharts || c == Case::noTrayDials) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.push_back("DISPLAY=" + x->display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    // top's own start-up (its first full pass) is over before the stretch begins either way.
    std::optional<test_app::Background> top;
    if (topFirst) {
        top.emplace(std::vector<std::string>{"/usr/bin/top", "-d", "3", "-b"}, env, root + "/top");
    }
    test_app::Background app({TOVIK_WELMO}, env, root + "/app");
    const std::string statusFile = root + "/data/TovikWelmo/status.json";
    // Start-up (the first sample and the store folder) is not what an idle minute costs.
    if (!waitUntil([&] { return inodeOf(statusFile) != 0; })) {
        std::fprintf(stderr, "bench-app-idle: the application did not start: %s\n", app.errors().c_str());
        return std::nullopt;
    }
    // The panel's window, once the second start brought it up.
    std::string panel;
    if (c == Case::trayOpen) {
        // Up with its tray item first, so the panel is the window that comes after.
        std::set<std::string> before;
        if (!waitUntil([&] {
                auto shown = mappedWindows(*x, app.pid());
                before = shown.value_or(std::set<std::string>{});
                return !before.empty();
            })) {
            std::fprintf(stderr, "bench-app-idle: the application showed no tray item\n");
            return std::nullopt;
        }
        ChildSpec again;
        again.program = TOVIK_WELMO;
        again.environment = env;
        if (runChild(again).exitCode != 0) {
            std::fprintf(stderr, "bench-app-idle: the second start did not bring the panel up\n");
            return std::nullopt;
        }
        if (!waitUntil([&] {
                for (const auto& w : mappedWindows(*x, app.pid()).value_or(std::set<std::string>{})) {
                    if (!before.count(w)) {
                        panel = w;
                    }
                }
                return !panel.empty();
            })) {
            std::fprintf(stderr, "bench-app-idle: the panel did not come up after the second start\n");
            return std::nullopt;
        }
    }
    // What start-up and opening leave (the first tray drawing, the panel's first layout and the
    // answers it asks for) is over once two more cycles have passed.
    if (!cyclesPass(statusFile, 2)) {
        std::fprintf(stderr, "bench-app-idle: the application stopped sampling: %s\n", app.errors().c_str());
        return std::nullopt;
    }
    if (!top) {
        top.emplace(std::vector<std::string>{"/usr/bin/top", "-d", "3", "-b"}, env, root + "/top");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    RunTime appTime(app.pid());
    RunTime topTime(top->pid());
    auto appStart = usageOf(app.pid());
    if (!appStart || !usageOf(top->pid())) {
        return std::nullopt;
    }
    appTime.start();
    topTime.start();
    auto begin = Clock::now();
    Round r;
    r.appRSS = appStart->rssMB;
    r.processesAtStart = bench::processCount();
    // Looked at four times a second, so a thread that ends loses little of its time.
    for (auto end = begin + std::chrono::seconds(seconds); Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        appTime.look();
        topTime.look();
        if (auto u = usageOf(app.pid())) {
            r.appRSS = std::max(r.appRSS, u->rssMB);
        }
    }
    double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    r.processesAtEnd = bench::processCount();
    // A panel that closed itself would cost little: such a round measured something else.
    if (c == Case::trayOpen && !mappedWindows(*x, app.pid()).value_or(std::set<std::string>{}).count(panel)) {
        *closed = true;
        return std::nullopt;
    }
    r.appShare = appTime.seconds() / wall;
    r.topShare = topTime.seconds() / wall;
    r.fromTicks = appTime.fromTicks() || topTime.fromTicks();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    platform::fake::TempDir tmp;
    const std::vector<std::string> base{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

    // About 150 processes, as on a desktop at rest; more where the machine has more.
    std::optional<bench::Sleepers> sleepers;
    if (size_t now = bench::processCount(); now < 150) {
        sleepers.emplace(int(150 - now));
    }
    std::vector<Case> cases{Case::noTray, Case::noTrayCharts, Case::noTrayDials};
    test_app::XServer x(tmp, base);
    std::string why;
    if (x.skipped.empty() && x.startTray(tmp, "bottom", why)) {
        cases = {Case::trayClosed, Case::trayOpen, Case::noTray, Case::noTrayCharts, Case::noTrayDials};
        if (!platform::pathExists(test_app::kXdotool)) {
            // Without it the open panel could not be told from a panel that closed itself.
            std::printf("no open-panel case: xdotool is not installed\n");
            cases.erase(cases.begin() + 1);
        }
    } else {
        std::printf("no tray cases: %s\n", x.skipped.empty() ? why.c_str() : x.skipped.c_str());
    }
    std::printf("%zu processes, %d rounds of %d s\n", bench::processCount(), rounds, seconds);

    std::map<Case, std::vector<double>> ratios;
    std::map<Case, double> peakRSS;
    // The fewest and the most processes seen over a case's stretches.
    std::map<Case, std::pair<size_t, size_t>> processes;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each case goes first in turn.
        std::vector<Case> order = cases;
        std::rotate(order.begin(), order.begin() + round % int(order.size()), order.end());
        for (Case c : order) {
            bool closed = false;
            auto r = runCase(c, base, &x, tmp, seconds, round % 2 == 1, &closed);
            if (!r || r->topShare <= 0) {
                ++failed;
                const char* why =
                    closed ? "the panel was no longer open at the end of the stretch" : "nothing measured";
                std::printf("  round %d  %-24s FAILED: %s; not counted\n", round + 1, name(c), why);
                std::fprintf(stderr, "bench-app-idle: round %d, %s FAILED: %s\n", round + 1, name(c), why);
                std::fflush(stdout);
                continue;
            }
            auto& seen = processes.try_emplace(c, r->processesAtStart, r->processesAtStart).first->second;
            seen.first = std::min({seen.first, r->processesAtStart, r->processesAtEnd});
            seen.second = std::max({seen.second, r->processesAtStart, r->processesAtEnd});
            if (r->fromTicks) {
                std::printf("  (no run times from the kernel: the processor ticks of /proc/PID/stat)\n");
            }
            ratios[c].push_back(r->appShare / r->topShare);
            peakRSS[c] = std::max(peakRSS[c], r->appRSS);
            std::printf("  round %d  %-24s app %s %% of a core, top %s %%, ratio %sx, app resident %s MB, "
                        "%zu -> %zu processes, %s first\n",
                        round + 1, name(c), formatFixed(r->appShare * 100, 2).c_str(),
                        formatFixed(r->topShare * 100, 2).c_str(),
                        formatFixed(r->appShare / r->topShare, 2).c_str(), formatFixed(r->appRSS, 1).c_str(),
                        r->processesAtStart, r->processesAtEnd, round % 2 == 1 ? "top" : "app");
            std::fflush(stdout);
        }
    }
    std::printf("app/top processor ratio, min/median/max (targets: closed <= 0.5x, open <= 0.7x)\n");
    for (Case c : cases) {
        auto s = bench::spread(ratios[c]);
        const auto [fewest, most] = processes[c];
        std::printf("  %-24s %s / %s / %s   largest resident %s MB, %zu-%zu processes, %zu rounds\n", name(c),
                    formatFixed(s.min, 2).c_str(), formatFixed(s.median, 2).c_str(),
                    formatFixed(s.max, 2).c_str(), formatFixed(peakRSS[c], 1).c_str(), fewest, most,
                    ratios[c].size());
    }
    if (failed > 0) {
        std::printf("%d rounds FAILED and were not counted\n", failed);
        return 1;
    }
    return 0;
}
