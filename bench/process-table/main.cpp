// Times one full process-table read (deadline 2.0 s) beside `ps -eo pid,ppid,comm,args`, both run
// here in the same run. A cold read happens in a fresh process, as ps does, so both pay process
// start-up and read every command line; a warm read is what a sampler that keeps running pays.
// Prints figures and ratios; never passes or fails.

#include "core/common/ChildProcess.hpp"
#include "core/common/Numbers.hpp"
#include "core/monitor/ProcessTable.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace welmo;

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class F> std::vector<double> timeRuns(int runs, F&& f) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        out.push_back(millis(Clock::now() - start));
    }
    return out;
}

std::string self() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string findPs() {
    for (const char* p : {"/usr/bin/ps", "/bin/ps"}) {
        if (::access(p, X_OK) == 0) {
            return p;
        }
    }
    return {};
}

std::string ms(double v) {
    return welmo::formatFixed(v, 2) + " ms";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--read-once") == 0) {
        auto table = ProcessTable::read(2.0);
        return table.empty() ? 1 : 0;
    }
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string ps = findPs();
    if (ps.empty()) {
        std::fprintf(stderr, "bench-process-table: ps not found\n");
        return 2;
    }

    size_t processes = 0;
    auto first = timeRuns(1, [&] { processes = ProcessTable::read(2.0).size(); });
    auto warm = timeRuns(runs, [] { ProcessTable::read(2.0); });
    auto cold = timeRuns(runs, [&] { welmo::runChild({self(), {"--read-once"}}); });
    size_t psLines = 0;
    auto peer = timeRuns(runs, [&] {
        auto r = welmo::runChild({ps, {"-eo", "pid,ppid,comm,args"}});
        psLines = size_t(std::count(r.output.begin(), r.output.end(), '\n'));
    });

    double psMs = median(peer);
    std::printf("processes: %zu read, ps listed %zu; %d runs each, medians\n", processes,
                psLines > 0 ? psLines - 1 : 0, runs);
    std::printf("ps -eo pid,ppid,comm,args (own process)   %s\n", ms(psMs).c_str());
    std::printf("process table, cold read (own process)    %s   ps/cold  %s\n", ms(median(cold)).c_str(),
                welmo::formatFixed(psMs / std::max(median(cold), 1e-9), 2).c_str());
    std::printf("process table, first read in this process %s\n", ms(first[0]).c_str());
    std::printf("process table, warm read (details cached) %s   ps/warm  %s\n", ms(median(warm)).c_str(),
                welmo::formatFixed(psMs / std::max(median(warm), 1e-9), 2).c_str());
    return 0;
}
