// One full process-table read (deadline 2.0 s) beside ps and top, measured in one run as processor
// time the kernel counted:
// - cold: a read in a fresh process of its own beside one `ps -eo pid,ppid,pcpu,rss,comm,args`,
//   both starting up and reading every command line, in pairs;
// - warm: a long-lived process that reads the table every 3 s beside a long-lived `top -b -d 3`
//   over the same minute.
// Optionally at a higher process count (sleeping processes started here and reaped after). A
// failed ps or top run is run again and never counted. Prints figures and ratios; never fails.
// Usage: bench-process-table [pairs] [seconds] [extra processes]

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"
#include "core/monitor/ProcessTable.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace welmo;
using namespace welmo::bench;

namespace {

constexpr double kCadence = 3.0;

std::string ms(double s) {
    return formatFixed(s * 1000, 2) + " ms";
}

// Child: reads the table every 3 s for `seconds`, as a sampler would.
int readFor(double seconds) {
    ProcessTable::longRunningCaller = true;
    const double start = monotonic();
    for (int k = 0; start + k * kCadence < start + seconds - 0.5; ++k) {
        const double left = start + k * kCadence - monotonic();
        if (left > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(left));
        }
        ProcessTable::read(2.0);
    }
    return 0;
}

void cold(const std::string& ps, int pairs) {
    const Command ours{{selfPath(), "--read-once"}, {}};
    const Command peer{{ps, "-eo", "pid,ppid,pcpu,rss,comm,args"}, {}};
    auto p = runPairs(ours, peer, pairs);
    if (!p.error.empty()) {
        std::printf("  %s; no figures\n", p.error.c_str());
        return;
    }
    auto r = spread(p.ratios);
    std::printf("  cold, each in a fresh process, %d pairs (ps runs that failed and were run again: %d)\n",
                pairs, p.failures);
    std::printf("    table read   %12s median\n", ms(spread(p.ours).median).c_str());
    std::printf("    ps -eo …     %12s median\n", ms(spread(p.peer).median).c_str());
    std::printf("    read / ps: min %s, median %s, max %s\n", formatFixed(r.min, 2).c_str(),
                formatFixed(r.median, 2).c_str(), formatFixed(r.max, 2).c_str());
    result("bench-process-table", "cold, a fresh process each", "ps -eo pid,ppid,pcpu,rss,comm,args",
           "processor time", r.min, r.median, r.max);
}

void warm(const std::string& top, double seconds) {
    const Command ours{{selfPath(), "--read-for", formatFixed(seconds, 0)}, {}};
    const Command peer{{top, "-b", "-d", formatFixed(kCadence, 0)}, {"COLUMNS=200"}};
    auto t = runTogether(ours, peer, seconds);
    if (t.failures > 0) {
        std::printf("  top failed %d times; those runs were run again and not counted\n", t.failures);
    }
    if (!t.error.empty()) {
        std::printf("  %s; no figures\n", t.error.c_str());
        return;
    }
    const double cycles = std::floor((seconds - 1.0) / kCadence) + 1;
    std::printf("  warm, long-lived, every 3 s over the same %s s (%g cycles each)\n",
                formatFixed(seconds, 0).c_str(), cycles);
    std::printf("    table reads  %12s   %s a read\n", ms(t.ours.cpu).c_str(),
                ms(t.ours.cpu / cycles).c_str());
    std::printf("    top -b -d 3  %12s   %s a cycle\n", ms(t.peer.cpu).c_str(),
                ms(t.peer.cpu / cycles).c_str());
    std::printf("    reads / top: %s\n", formatFixed(t.ours.cpu / std::max(t.peer.cpu, 1e-6), 2).c_str());
    const double once = t.ours.cpu / std::max(t.peer.cpu, 1e-6);
    result("bench-process-table", "warm, every 3 s over " + formatFixed(seconds, 0) + " s", "top -b -d 3",
           "processor time", once, once, once);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--read-once") == 0) {
        return ProcessTable::read(2.0).empty() ? 1 : 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--read-for") == 0) {
        return readFor(std::atof(argv[2]));
    }
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const double seconds = argc > 2 ? std::max(10.0, std::atof(argv[2])) : 60;
    const int extra = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const std::string ps = findProgram({"/usr/bin/ps", "/bin/ps"});
    const std::string top = findProgram({"/usr/bin/top", "/bin/top"});
    if (ps.empty() || top.empty()) {
        std::fprintf(stderr, "bench-process-table: ps or top not found\n");
        return 2;
    }
    std::vector<int> counts = {0};
    if (extra > 0) {
        counts.push_back(extra);
    }
    for (int count : counts) {
        Sleepers sleepers(count);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("== %zu processes (%zu sleeping ones added)\n", processCount(), sleepers.size());
        std::fflush(stdout);
        cold(ps, pairs);
        std::fflush(stdout);
        warm(top, seconds);
        std::fflush(stdout);
    }
    return 0;
}
