// Feeds the same files to our engine (in memory, 16 KiB chunks, like reads from a pseudo-terminal)
// and to a detached tmux server (cat on a pane of the same size), and prints MiB/s and the ratio.
#include "Workloads.hpp"

#include "term/engine/Terminal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double engineSeconds(const std::string& bytes) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        welmo::term::Terminal t(200, 50, 2000);
        auto start = Clock::now();
        for (size_t at = 0; at < bytes.size(); at += 16384) {
            t.feed(std::string_view(bytes).substr(at, 16384));
        }
        best = std::min(best, seconds(start, Clock::now()));
    }
    return best;
}

// Seconds for tmux to take the file through a 200 x 50 pane, or a negative number without tmux.
double tmuxRun(const std::string& socket, const std::string& path) {
    std::string cmd = "SHELL=/bin/sh tmux -L " + socket + " -f /dev/null new-session -d -x 200 -y 50 'cat " + path +
                      "; tmux -L " + socket + " wait-for -S done' && tmux -L " + socket + " wait-for done";
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds(start, Clock::now());
    std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
    return rc == 0 ? s : -1;
}

double tmuxSeconds(const std::string& socket, const std::string& path, double baseline) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        double s = tmuxRun(socket, path);
        if (s < 0) {
            return -1;
        }
        best = std::min(best, s - baseline);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
    auto workloads = makeWorkloads(mib << 20);
    std::string dir = "/tmp/welmo-term-bench-" + std::to_string(getpid());
    std::string socket = "welmo-bench-" + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    std::string empty = dir + "/empty";
    std::ofstream(empty).close();
    bool haveTmux = std::system("tmux -V >/dev/null 2>&1") == 0;
    double baseline = 1e9;
    if (haveTmux) {
        for (int i = 0; i < 3; ++i) {
            baseline = std::min(baseline, tmuxRun(socket, empty));
        }
    }
    std::printf("terminal throughput at 200x50, %zu MiB per workload (best of 3)\n", mib);
    std::printf("%-32s %12s %12s %8s\n", "workload", "engine MiB/s", "tmux MiB/s", "ratio");
    for (const auto& w : workloads) {
        double size = double(w.bytes.size()) / (1 << 20);
        double ours = size / engineSeconds(w.bytes);
        double theirs = -1;
        if (haveTmux) {
            std::string path = dir + "/workload";
            std::ofstream(path, std::ios::binary).write(w.bytes.data(), std::streamsize(w.bytes.size()));
            double s = tmuxSeconds(socket, path, baseline);
            theirs = s > 0 ? size / s : -1;
        }
        if (theirs > 0) {
            std::printf("%-32s %12.1f %12.1f %7.2fx\n", w.name.c_str(), ours, theirs, ours / theirs);
        } else {
            std::printf("%-32s %12.1f %12s %8s\n", w.name.c_str(), ours, "n/a", "n/a");
        }
    }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
