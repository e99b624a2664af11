// The running application's cost at rest beside `top -d 3 -b` over the same stretch of time: the
// processor time each used (every thread's run time, as the scheduler counts it), as a share of one
// core, and the application's resident memory (largest seen). Each side runs in a pid namespace of
// its own (as `unshare -fp --mount-proc` makes one) with the same fixed number of processes, about
// a desktop's 150 (sleeping ones fill it up), so what the rest of the machine runs moves neither
// side's table; both sides are kept on the same core. Cases: under a tray with the panel closed,
// under a tray with the panel open (opened by a click on the tray item, as a user does), each also
// with a busy loop on every other core (a machine busy elsewhere, as a build makes it), and without
// a tray, where the panel is a window that stays open, on the load page in each meter style (bars,
// charts, dials). Targets, quiet and busy: at most 0.5x top with the panel closed and 0.7x with it
// open. Both sides are measured over the same stretch; which of the two starts first alternates
// round by round. Each round runs every case once, in turn order changing round by round; prints
// each round's ratio with the processes in each namespace and the machine's load and process count
// at the start and the end of its stretch, then the min/median/max per case. Measuring starts once
// the application is up, the panel (where it is open) is on screen and two more sampling cycles
// have passed, not after a fixed time; the open panel must still be on screen at the end of the
// stretch, else the round fails and is not counted. The sampler thread's time a cycle is printed
// too, and with the other cores busy against the same case quiet in the same round (target: at most
// 1.5x). Ends with 1 when a round failed; the targets neither pass nor fail it.
//
// With --waking, the processes that fill each namespace wake every second instead (each runs in every
// sampling cycle), and the cases are the panel closed (under a tray where there is one) over such
// processes laid out at random and over the same laid out without address randomization (as
// `setarch -R` starts a program): the application over the second against the first, in the same
// round, is printed too (target: at most 1.2x), as is each against top (at most 0.5x).
//
//   bench-app-idle [--cpu=N] [--waking] [SECONDS-PER-ROUND] [ROUNDS] [PROCESSES]
//
// --cpu: the core both sides run on (default: the last one this program may use).

#include "bench/BenchChildren.hpp"
#include "bench/BusyCores.hpp"
#include "bench/Result.hpp"
#include "bench/app-idle/Cases.hpp"
#include "bench/app-idle/Measure.hpp"
#include "bench/app-idle/Namespaced.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace welmo;
using namespace welmo::app_idle;

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// What every round of one case saw.
struct Seen {
    std::vector<double> ratios;
    // The sampler thread's time a cycle, and the application's share of a core, by round.
    std::map<int, double> sampler;
    std::map<int, double> appShare;
    double peakRSS = 0;
    // The fewest and the most processes in the namespaces and on the machine, and the load.
    std::pair<size_t, size_t> inNamespace{SIZE_MAX, 0};
    std::pair<size_t, size_t> onMachine{SIZE_MAX, 0};
    std::pair<double, double> loads{1e9, 0};

    void add(int round, const Round& r) {
        auto widen = [](std::pair<size_t, size_t>& seen, std::vector<size_t> values) {
            auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            seen = {std::min(seen.first, *lo), std::max(seen.second, *hi)};
        };
        widen(inNamespace, {r.appProcesses[0], r.appProcesses[1], r.topProcesses[0], r.topProcesses[1]});
        widen(onMachine, {r.machineProcesses[0], r.machineProcesses[1]});
        for (const auto& l : r.load) {
            const double v = std::atof(l.c_str());
            loads = {std::min(loads.first, v), std::max(loads.second, v)};
        }
        ratios.push_back(r.appShare / r.topShare);
        sampler[round] = r.samplerCycle;
        appShare[round] = r.appShare;
        peakRSS = std::max(peakRSS, r.appRSS);
    }
};

void printRound(int round, Case c, const Round& r) {
    if (r.fromTicks) {
        std::printf("  (no run times from the kernel: the processor ticks of /proc/PID/stat)\n");
    }
    std::printf("  round %d  %-42s app %s %% of a core, top %s %%, ratio %sx, sampler %s ms a cycle, app "
                "resident %s MB, %s first; processes app %zu -> %zu, top %zu -> %zu; machine %zu -> %zu "
                "processes, load %s -> %s\n",
                round + 1, name(c).c_str(), formatFixed(r.appShare * 100, 2).c_str(),
                formatFixed(r.topShare * 100, 2).c_str(), formatFixed(r.appShare / r.topShare, 2).c_str(),
                formatFixed(r.samplerCycle * 1000, 2).c_str(), formatFixed(r.appRSS, 1).c_str(),
                round % 2 == 1 ? "top" : "app", r.appProcesses[0], r.appProcesses[1], r.topProcesses[0],
                r.topProcesses[1], r.machineProcesses[0], r.machineProcesses[1], r.load[0].c_str(),
                r.load[1].c_str());
    std::fflush(stdout);
}

void printSummary(Case c, const Seen& seen) {
    if (seen.ratios.empty()) {
        std::printf("  %-42s no round counted\n", name(c).c_str());
        bench::skipped("bench-app-idle", name(c), "every round failed");
        return;
    }
    auto s = bench::spread(seen.ratios);
    std::printf("  %-42s %s / %s / %s   largest resident %s MB, %zu rounds; %zu-%zu processes in each "
                "namespace, the machine %zu-%zu processes at load %s-%s\n",
                name(c).c_str(), formatFixed(s.min, 2).c_str(), formatFixed(s.median, 2).c_str(),
                formatFixed(s.max, 2).c_str(), formatFixed(seen.peakRSS, 1).c_str(), seen.ratios.size(),
                seen.inNamespace.first, seen.inNamespace.second, seen.onMachine.first, seen.onMachine.second,
                formatFixed(seen.loads.first, 2).c_str(), formatFixed(seen.loads.second, 2).c_str());
    auto range = [](const std::string& lo, const std::string& hi) { return lo == hi ? lo : lo + "-" + hi; };
    const bench::Machine at{
        range(formatFixed(seen.loads.first, 2), formatFixed(seen.loads.second, 2)),
        range(std::to_string(seen.inNamespace.first), std::to_string(seen.inNamespace.second)) +
            " each side, " +
            range(std::to_string(seen.onMachine.first), std::to_string(seen.onMachine.second)) +
            " the machine"};
    bench::result("bench-app-idle", name(c), "top -d 3 -b", "processor time", s.min, s.median, s.max, at);
    bench::result("bench-app-idle", name(c), "largest resident memory, MB", seen.peakRSS, at);
}

// The sampler thread with the other cores busy against the same case quiet, round by round: both
// ran in the same round, one after the other.
void printSampler(Case c, const Seen& busy, const Seen& quiet) {
    std::vector<double> ratios;
    for (const auto& [round, cycle] : busy.sampler) {
        if (auto q = quiet.sampler.find(round); q != quiet.sampler.end() && q->second > 0) {
            ratios.push_back(cycle / q->second);
        }
    }
    if (ratios.empty()) {
        return;
    }
    auto s = bench::spread(ratios);
    std::printf("  %-42s sampler thread busy / quiet %s / %s / %s (target <= 1.5x)\n", name(c).c_str(),
                formatFixed(s.min, 2).c_str(), formatFixed(s.median, 2).c_str(),
                formatFixed(s.max, 2).c_str());
    bench::result("bench-app-idle", name(c), name(Case{c.view}), "sampler thread's processor time", s.min,
                  s.median, s.max);
}

// The application over processes laid out without randomization against the same over processes
// laid out at random, round by round: both ran in the same round, one after the other.
void printLayouts(Case c, const Seen& fixed, const Seen& random) {
    std::vector<double> app;
    std::vector<double> sampler;
    for (const auto& [round, share] : fixed.appShare) {
        if (auto r = random.appShare.find(round); r != random.appShare.end() && r->second > 0) {
            app.push_back(share / r->second);
        }
        auto f = fixed.sampler.find(round);
        if (auto r = random.sampler.find(round);
            f != fixed.sampler.end() && r != random.sampler.end() && r->second > 0) {
            sampler.push_back(f->second / r->second);
        }
    }
    if (app.empty()) {
        return;
    }
    auto a = bench::spread(app);
    auto s = bench::spread(sampler);
    std::printf("  %-42s application laid out fixed / at random %s / %s / %s (target <= 1.2x), its sampler "
                "thread %s / %s / %s\n",
                name(c).c_str(), formatFixed(a.min, 2).c_str(), formatFixed(a.median, 2).c_str(),
                formatFixed(a.max, 2).c_str(), formatFixed(s.min, 2).c_str(),
                formatFixed(s.median, 2).c_str(), formatFixed(s.max, 2).c_str());
    const std::string peer = name(Case{c.view, c.busy, Filler::waking});
    bench::result("bench-app-idle", name(c), peer, "processor time", a.min, a.median, a.max);
    if (!sampler.empty()) {
        bench::result("bench-app-idle", name(c), peer, "sampler thread's processor time", s.min, s.median,
                      s.max);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--inside") {
        return inside(argc - 2, argv + 2);
    }
    if (argc > 1 && std::string(argv[1]) == "--waker") {
        waker();
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    const int core = bench::measuredCore(args);
    const bool waking = std::erase(args, "--waking") > 0;
    if (core < 0) {
        std::fprintf(stderr, "error: --cpu takes one core this program may run on, such as --cpu=7\n");
        return 2;
    }
    Setting setting;
    setting.core = core;
    setting.seconds = args.size() > 0 ? std::max(6, std::atoi(args[0].c_str())) : 30;
    const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;
    setting.processes = args.size() > 2 ? std::max(3, std::atoi(args[2].c_str())) : 150;
    if (::access(kUnshare, X_OK) != 0 || ::geteuid() != 0) {
        std::fprintf(stderr, "bench-app-idle: needs %s and root, for a pid namespace per side\n", kUnshare);
        return 2;
    }
    platform::fake::TempDir tmp;
    setting.tmp = &tmp;
    setting.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

    std::vector<Case> cases{{View::noTray}, {View::noTrayCharts}, {View::noTrayDials}};
    test_app::XServer x(tmp, setting.env);
    setting.x = &x;
    std::string why;
    if (waking) {
        const View view =
            x.skipped.empty() && x.startTray(tmp, "bottom", why) ? View::trayClosed : View::noTray;
        cases = {{view, false, Filler::waking}, {view, false, Filler::wakingFixedLayout}};
    } else if (x.skipped.empty() && x.startTray(tmp, "bottom", why)) {
        std::vector<Case> tray{
            {View::trayClosed}, {View::trayOpen}, {View::trayClosed, true}, {View::trayOpen, true}};
        if (!platform::pathExists(test_app::kXdotool)) {
            // Without it the tray item could not be clicked, nor the open panel told from a
            // panel that closed itself.
            std::printf("no open-panel cases: xdotool is not installed\n");
            std::erase_if(tray, [](Case c) { return c.view == View::trayOpen; });
        }
        cases.insert(cases.begin(), tray.begin(), tray.end());
    } else {
        std::printf("no tray cases: %s\n", x.skipped.empty() ? why.c_str() : x.skipped.c_str());
        cases.insert(cases.begin() + 1, Case{View::noTray, true});
    }
    const auto others = bench::coresBut(core);
    std::printf("%d processes in each side's namespace, %d rounds of %d s, both sides on core %d, busy "
                "loops on %zu other cores in the busy cases; the machine: %zu processes, load %s, %u cores\n",
                setting.processes, rounds, setting.seconds, core, others.size(), bench::processCount(),
                machineLoad().c_str(), std::thread::hardware_concurrency());

    std::map<Case, Seen> seen;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each case goes first in turn.
        std::vector<Case> order = cases;
        std::rotate(order.begin(), order.begin() + round % int(order.size()), order.end());
        for (Case c : order) {
            bool closed = false;
            auto r = runCase(c, setting, round % 2 == 1, &closed);
            if (!r || r->topShare <= 0) {
                ++failed;
                const char* why =
                    closed ? "the panel was no longer open at the end of the stretch" : "nothing measured";
                std::printf("  round %d  %-42s FAILED: %s; not counted\n", round + 1, name(c).c_str(), why);
                std::fprintf(stderr, "bench-app-idle: round %d, %s FAILED: %s\n", round + 1, name(c).c_str(),
                             why);
                std::fflush(stdout);
                continue;
            }
            seen[c].add(round, *r);
            printRound(round, c, *r);
        }
    }
    std::printf("app/top processor ratio, min/median/max (targets: closed <= 0.5x, open <= 0.7x)\n");
    for (Case c : cases) {
        printSummary(c, seen[c]);
    }
    std::printf("the sampler thread's processor time a cycle, median: ");
    for (Case c : cases) {
        if (!seen[c].sampler.empty()) {
            std::vector<double> cycles;
            for (const auto& [round, cycle] : seen[c].sampler) {
                cycles.push_back(cycle * 1000);
            }
            std::printf("%s %s ms; ", name(c).c_str(), formatFixed(bench::spread(cycles).median, 2).c_str());
        }
    }
    std::printf("\n");
    for (Case c : cases) {
        if (c.busy) {
            printSampler(c, seen[c], seen[Case{c.view}]);
        }
        if (c.filler == Filler::wakingFixedLayout) {
            printLayouts(c, seen[c], seen[Case{c.view, c.busy, Filler::waking}]);
        }
    }
    if (failed > 0) {
        std::printf("%d rounds FAILED and were not counted\n", failed);
        return 1;
    }
    return 0;
}
