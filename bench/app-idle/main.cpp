// The running application's cost at rest beside `top -d 3 -b` over the same stretch of time: the
// processor time each used (every thread's run time, as the scheduler counts it), as a share of one
// core, and the application's resident memory (largest seen). Each side runs in a pid namespace of
// its own (as `unshare -fp --mount-proc` makes one) with the same fixed number of processes, about
// a desktop's 150 (sleeping ones fill it up), so what the rest of the machine runs moves neither
// side's table. Cases: under a tray with the panel closed, under a tray with the panel open (opened
// by a click on the tray item, as a user does), and without a tray, where the panel is a window
// that stays open, on the load page in each meter style (bars, charts, dials). Targets: at most
// 0.5x top with the panel closed and 0.7x with it open. Both sides are measured over the same
// stretch; which of the two starts first alternates round by round. Each round runs every case
// once, in turn order changing round by round; prints each round's ratio with the processes in
// each namespace and the machine's load and process count at the start and the end of its
// stretch, then the min/median/max per case. Measuring starts once the application is up, the
// panel (where it is open) is on screen and two more sampling cycles have passed, not after a
// fixed time; the open panel must still be on screen at the end of the stretch, else the round
// fails and is not counted. Ends with 1 when a round failed; the targets neither pass nor fail it.
//
//   bench-app-idle [SECONDS-PER-ROUND] [ROUNDS] [PROCESSES]

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Files.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace welmo;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnshare = "/usr/bin/unshare";

// The resident memory of /proc/<pid>/status (VmRSS) in MB; nothing once it has gone.
std::optional<double> residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) {
        return std::nullopt;
    }
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return std::nullopt;
}

// utime + stime of /proc/<pid>/stat in seconds; nothing once it has gone.
std::optional<double> ticksOf(pid_t pid) {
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
    return (std::stod(f[11]) + std::stod(f[12])) / double(::sysconf(_SC_CLK_TCK));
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
        if (auto t = ticksOf(pid_)) {
            lastTicks_ = *t;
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

std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child; in >> child;) {
        out.push_back(child);
    }
    return out;
}

// The numeric entries of the /proc folder at `proc`.
size_t processesIn(const std::string& proc) {
    size_t n = 0;
    if (DIR* dir = ::opendir(proc.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
        }
        ::closedir(dir);
    }
    return n;
}

// The machine's load over the last minute, as /proc/loadavg gives it.
std::string machineLoad() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

// One program in a pid namespace of its own, with its own /proc, beside sleeping processes that
// make the namespace hold `processes` in all: this benchmark runs as the namespace's first
// process (see `inside`), starts the sleepers, then the program.
class Namespaced {
  public:
    Namespaced(const std::vector<std::string>& argv, const std::vector<std::string>& env, int processes,
               const std::string& logBase) {
        std::vector<std::string> args{
            kUnshare,       "--fork",      "--pid",    "--mount-proc",
            "--kill-child", bench::self(), "--inside", std::to_string(std::max(0, processes - 2))};
        args.insert(args.end(), argv.begin(), argv.end());
        unshare_ = std::make_unique<test_app::Background>(args, env, logBase);
        // The namespace's first process, then the program among its children.
        waitUntil([&] {
            auto first = childrenOf(unshare_->pid());
            if (first.empty()) {
                return false;
            }
            init_ = first.front();
            for (pid_t child : childrenOf(init_)) {
                char target[4096] = {};
                const std::string link = "/proc/" + std::to_string(child) + "/exe";
                ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, size_t(n)) == argv.front()) {
                    pid_ = child;
                }
            }
            return pid_ > 0;
        });
        // Its pid as the namespace counts, which its windows carry.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("NSpid:", 0) == 0) {
                std::istringstream fields(line.substr(6));
                for (pid_t p; fields >> p;) {
                    innerPid_ = p;
                }
            }
        }
    }
    ~Namespaced() {
        // unshare waits for its child with SIGTERM ignored; its end takes the whole namespace.
        if (unshare_ && unshare_->running()) {
            ::kill(unshare_->pid(), SIGKILL);
        }
    }
    Namespaced(const Namespaced&) = delete;
    Namespaced& operator=(const Namespaced&) = delete;

    bool started() const { return pid_ > 0 && innerPid_ > 0; }
    // The program as this benchmark's /proc shows it, and as its namespace does.
    pid_t pid() const { return pid_; }
    pid_t innerPid() const { return innerPid_; }
    size_t processes() const { return processesIn("/proc/" + std::to_string(init_) + "/root/proc"); }
    std::string errors() const { return unshare_ ? unshare_->errors() : std::string(); }

  private:
    std::unique_ptr<test_app::Background> unshare_;
    pid_t init_ = -1;
    pid_t pid_ = -1;
    pid_t innerPid_ = -1;
};

// The first process of a namespace: `sleepers` sleeping processes, then the program, whose end
// ends the namespace. Reaps whatever ends meanwhile, as a namespace's first process must.
int inside(int sleepers, char** argv) {
    bench::Sleepers sleeping(sleepers);
    pid_t program = ::fork();
    if (program == 0) {
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    for (;;) {
        int status = 0;
        pid_t ended = ::wait(&status);
        if (ended == program || (ended < 0 && errno == ECHILD)) {
            return 0;
        }
    }
}

// The windows of `pid` (as its namespace counts) that are mapped, as xdotool finds them; nothing
// when it cannot tell.
std::optional<std::set<std::string>> mappedWindows(const test_app::XServer& x, pid_t pid) {
    // --all: without it xdotool takes any one condition, and the empty name matches every window.
    auto found = x.xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), ""});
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

// A click in the middle of a window, as the owner makes it on the tray item.
bool clickOn(const test_app::XServer& x, const std::string& window) {
    auto shell = x.xdotool({"getwindowgeometry", "--shell", window});
    if (!shell) {
        return false;
    }
    std::map<std::string, int> g;
    std::istringstream in(*shell);
    for (std::string line; std::getline(in, line);) {
        if (auto eq = line.find('='); eq != std::string::npos) {
            g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
    }
    if (!g.count("X") || !g.count("Y") || g["WIDTH"] <= 0 || g["HEIGHT"] <= 0) {
        return false;
    }
    return x.click(g["X"] + g["WIDTH"] / 2, g["Y"] + g["HEIGHT"] / 2);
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
    // In the application's namespace and in top's, and on the whole machine, at the start and at
    // the end of the measured stretch; the machine's load then.
    size_t appProcesses[2] = {};
    size_t topProcesses[2] = {};
    size_t machineProcesses[2] = {};
    std::string load[2];
};

// One run of the application in `c` beside top for `seconds`; nothing when it did not come up.
// `closed` tells a round whose panel was no longer open at the end of the stretch.
std::optional<Round> runCase(Case c, const std::vector<std::string>& base, const test_app::XServer* x,
                             const platform::fake::TempDir& tmp, int seconds, int processes, bool topFirst,
                             bool* closed) {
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
    // lowDiskGB: a nearly full disk would keep the low-disk notice up, refreshed at every sample.
    std::ofstream(root + "/config/TovikWelmo/TovikWelmo.conf")
        << "[General]\nmenuPage=0\nlowDiskGB=1\nmeterStyle=" << style << "\n";
    if (c == Case::noTray || c == Case::noTrayCharts || c == Case::noTrayDials) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.push_back("DISPLAY=" + x->display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    const std::vector<std::string> topCommand{"/usr/bin/top", "-d", "3", "-b"};
    // top's own start-up (its first full pass) is over before the stretch begins either way.
    std::unique_ptr<Namespaced> top;
    if (topFirst) {
        top = std::make_unique<Namespaced>(topCommand, env, processes, root + "/top");
    }
    Namespaced app({TOVIK_WELMO}, env, processes, root + "/app");
    const std::string statusFile = root + "/data/TovikWelmo/status.json";
    // Start-up (the first sample and the store folder) is not what an idle minute costs.
    if (!app.started() || !waitUntil([&] { return inodeOf(statusFile) != 0; })) {
        std::fprintf(stderr, "bench-app-idle: the application did not start: %s\n", app.errors().c_str());
        return std::nullopt;
    }
    // The panel's window, once the click on the tray item brought it up.
    std::string panel;
    if (c == Case::trayOpen) {
        // Up with its tray item first, so the panel is the window that comes after.
        std::set<std::string> before;
        if (!waitUntil([&] {
                auto shown = mappedWindows(*x, app.innerPid());
                before = shown.value_or(std::set<std::string>{});
                return !before.empty();
            })) {
            std::fprintf(stderr, "bench-app-idle: the application showed no tray item\n");
            return std::nullopt;
        }
        if (!clickOn(*x, *before.begin())) {
            std::fprintf(stderr, "bench-app-idle: could not click on the tray item\n");
            return std::nullopt;
        }
        if (!waitUntil([&] {
                for (const auto& w : mappedWindows(*x, app.innerPid()).value_or(std::set<std::string>{})) {
                    if (!before.count(w)) {
                        panel = w;
                    }
                }
                return !panel.empty();
            })) {
            std::fprintf(stderr,
                         "bench-app-idle: the panel did not come up after a click on the tray item\n");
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
        top = std::make_unique<Namespaced>(topCommand, env, processes, root + "/top");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!top->started()) {
        std::fprintf(stderr, "bench-app-idle: top did not start: %s\n", top->errors().c_str());
        return std::nullopt;
    }
    RunTime appTime(app.pid());
    RunTime topTime(top->pid());
    auto appStart = residentMB(app.pid());
    if (!appStart || !residentMB(top->pid())) {
        return std::nullopt;
    }
    Round r;
    auto census = [&](int at) {
        r.appProcesses[at] = app.processes();
        r.topProcesses[at] = top->processes();
        r.machineProcesses[at] = bench::processCount();
        r.load[at] = machineLoad();
    };
    census(0);
    appTime.start();
    topTime.start();
    auto begin = Clock::now();
    r.appRSS = *appStart;
    // Looked at four times a second, so a thread that ends loses little of its time.
    for (auto end = begin + std::chrono::seconds(seconds); Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        appTime.look();
        topTime.look();
        if (auto rss = residentMB(app.pid())) {
            r.appRSS = std::max(r.appRSS, *rss);
        }
    }
    double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    census(1);
    // A panel that closed itself would cost little: such a round measured something else.
    if (c == Case::trayOpen &&
        !mappedWindows(*x, app.innerPid()).value_or(std::set<std::string>{}).count(panel)) {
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
    if (argc > 3 && std::string(argv[1]) == "--inside") {
        return inside(std::atoi(argv[2]), argv + 3);
    }
    const int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int processes = argc > 3 ? std::max(3, std::atoi(argv[3])) : 150;
    if (::access(kUnshare, X_OK) != 0 || ::geteuid() != 0) {
        std::fprintf(stderr, "bench-app-idle: needs %s and root, for a pid namespace per side\n", kUnshare);
        return 2;
    }
    platform::fake::TempDir tmp;
    const std::vector<std::string> base{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

    std::vector<Case> cases{Case::noTray, Case::noTrayCharts, Case::noTrayDials};
    test_app::XServer x(tmp, base);
    std::string why;
    if (x.skipped.empty() && x.startTray(tmp, "bottom", why)) {
        cases = {Case::trayClosed, Case::trayOpen, Case::noTray, Case::noTrayCharts, Case::noTrayDials};
        if (!platform::pathExists(test_app::kXdotool)) {
            // Without it the tray item could not be clicked, nor the open panel told from a
            // panel that closed itself.
            std::printf("no open-panel case: xdotool is not installed\n");
            cases.erase(cases.begin() + 1);
        }
    } else {
        std::printf("no tray cases: %s\n", x.skipped.empty() ? why.c_str() : x.skipped.c_str());
    }
    std::printf("%d processes in each side's namespace, %d rounds of %d s; the machine: %zu processes, "
                "load %s, %u cores\n",
                processes, rounds, seconds, bench::processCount(), machineLoad().c_str(),
                std::thread::hardware_concurrency());

    std::map<Case, std::vector<double>> ratios;
    std::map<Case, double> peakRSS;
    // The fewest and the most processes seen in the namespaces, on the machine, and the load.
    std::map<Case, std::pair<size_t, size_t>> inNamespace;
    std::map<Case, std::pair<size_t, size_t>> onMachine;
    std::map<Case, std::pair<double, double>> loads;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each case goes first in turn.
        std::vector<Case> order = cases;
        std::rotate(order.begin(), order.begin() + round % int(order.size()), order.end());
        for (Case c : order) {
            bool closed = false;
            auto r = runCase(c, base, &x, tmp, seconds, processes, round % 2 == 1, &closed);
            if (!r || r->topShare <= 0) {
                ++failed;
                const char* why =
                    closed ? "the panel was no longer open at the end of the stretch" : "nothing measured";
                std::printf("  round %d  %-24s FAILED: %s; not counted\n", round + 1, name(c), why);
                std::fprintf(stderr, "bench-app-idle: round %d, %s FAILED: %s\n", round + 1, name(c), why);
                std::fflush(stdout);
                continue;
            }
            auto widen = [](std::map<Case, std::pair<size_t, size_t>>& m, Case k,
                            std::vector<size_t> values) {
                auto [lo, hi] = std::minmax_element(values.begin(), values.end());
                auto& seen = m.try_emplace(k, *lo, *hi).first->second;
                seen = {std::min(seen.first, *lo), std::max(seen.second, *hi)};
            };
            widen(inNamespace, c,
                  {r->appProcesses[0], r->appProcesses[1], r->topProcesses[0], r->topProcesses[1]});
            widen(onMachine, c, {r->machineProcesses[0], r->machineProcesses[1]});
            for (const auto& l : r->load) {
                const double v = std::atof(l.c_str());
                auto& seen = loads.try_emplace(c, v, v).first->second;
                seen = {std::min(seen.first, v), std::max(seen.second, v)};
            }
            if (r->fromTicks) {
                std::printf("  (no run times from the kernel: the processor ticks of /proc/PID/stat)\n");
            }
            ratios[c].push_back(r->appShare / r->topShare);
            peakRSS[c] = std::max(peakRSS[c], r->appRSS);
            std::printf("  round %d  %-24s app %s %% of a core, top %s %%, ratio %sx, app resident %s MB, "
                        "%s first; processes app %zu -> %zu, top %zu -> %zu; machine %zu -> %zu processes, "
                        "load %s -> %s\n",
                        round + 1, name(c), formatFixed(r->appShare * 100, 2).c_str(),
                        formatFixed(r->topShare * 100, 2).c_str(),
                        formatFixed(r->appShare / r->topShare, 2).c_str(), formatFixed(r->appRSS, 1).c_str(),
                        round % 2 == 1 ? "top" : "app", r->appProcesses[0], r->appProcesses[1],
                        r->topProcesses[0], r->topProcesses[1], r->machineProcesses[0],
                        r->machineProcesses[1], r->load[0].c_str(), r->load[1].c_str());
            std::fflush(stdout);
        }
    }
    std::printf("app/top processor ratio, min/median/max (targets: closed <= 0.5x, open <= 0.7x)\n");
    for (Case c : cases) {
        auto s = bench::spread(ratios[c]);
        std::printf("  %-24s %s / %s / %s   largest resident %s MB, %zu rounds; %zu-%zu processes in each "
                    "namespace, the machine %zu-%zu processes at load %s-%s\n",
                    name(c), formatFixed(s.min, 2).c_str(), formatFixed(s.median, 2).c_str(),
                    formatFixed(s.max, 2).c_str(), formatFixed(peakRSS[c], 1).c_str(), ratios[c].size(),
                    inNamespace[c].first, inNamespace[c].second, onMachine[c].first, onMachine[c].second,
                    formatFixed(loads[c].first, 2).c_str(), formatFixed(loads[c].second, 2).c_str());
        if (ratios[c].empty()) {
            bench::skipped("bench-app-idle", name(c), "every round failed");
            continue;
        }
        auto range = [](const std::string& lo, const std::string& hi) {
            return lo == hi ? lo : lo + "-" + hi;
        };
        const bench::Machine at{
            range(formatFixed(loads[c].first, 2), formatFixed(loads[c].second, 2)),
            range(std::to_string(inNamespace[c].first), std::to_string(inNamespace[c].second)) +
                " each side, " +
                range(std::to_string(onMachine[c].first), std::to_string(onMachine[c].second)) +
                " the machine"};
        bench::result("bench-app-idle", name(c), "top -d 3 -b", "processor time", s.min, s.median, s.max, at);
        bench::result("bench-app-idle", name(c), "largest resident memory, MB", peakRSS[c], at);
    }
    if (failed > 0) {
        std::printf("%d rounds FAILED and were not counted\n", failed);
        return 1;
    }
    return 0;
}
