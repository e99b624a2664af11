// Times the disk-usage window's scan of a real tree (/usr by default) beside `du -sx` and
// `gdu -n -s -x` on the same tree in the same run, warm cache. Like with like: each side is a
// process of its own that starts, counts the whole tree without leaving its file system and ends; the
// window side is the application's own window, opened offscreen on the tree as its volume, and it
// ends when the window shows the finished report (the scan on its worker thread, the report handed
// to the main thread and drawn). The rounds alternate the programs, each round in another order.
// Prints min/median/max of each side's wall seconds and of the ratios du/window and gdu/window per
// round (target: du/window at least 1), and the totals each side counted. Never fails.
//
//   bench-window-scan [ROUNDS] [TREE]
//   bench-window-scan --window TREE   (one window scan; prints the counted bytes and files)

#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace welmo;
using welmo::bench::onPath;
using welmo::bench::runTimed;
using welmo::bench::self;

extern "C" char** environ;

namespace {

using Steady = std::chrono::steady_clock;

// The window on the tree as its only volume, open until it shows the finished report.
int windowOnce(const std::string& tree) {
    struct statvfs st {};
    if (::statvfs(tree.c_str(), &st) != 0) {
        std::fprintf(stderr, "error: no tree at %s\n", tree.c_str());
        return 1;
    }
    int argc = 1;
    char name[] = "bench-window-scan";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtScheduler queue(&app);
    DiskUsage::Volume volume;
    volume.path = tree;
    volume.name = tree;
    volume.totalBytes = int64_t(st.f_blocks) * int64_t(st.f_frsize);
    volume.freeBytes = int64_t(st.f_bavail) * int64_t(st.f_frsize);
    volume.isInternal = true;
    auto services = DiskUsageServices::application();
    services.volumes = [volume] { return std::vector<DiskUsage::Volume>{volume}; };
    auto windows = std::make_shared<MaintenanceWindowsView>(
        queue, CleanupServices::application(), std::move(services), [](const std::optional<std::string>&) {});
    auto& model = windows->disk().model();
    windows->openDiskUsage(tree);
    while (model.scanning() || !model.report()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    QCoreApplication::processEvents(); // the report drawn
    std::printf("%lld bytes, %lld files\n", static_cast<long long>(model.report()->root.bytes),
                static_cast<long long>(model.progress()->files()));
    return model.report()->complete ? 0 : 1;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

std::string shown(const Spread& s, int decimals) {
    return formatFixed(s.min, decimals) + " / " + formatFixed(s.median, decimals) + " / " +
           formatFixed(s.max, decimals);
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--window") == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return windowOnce(argv[2]);
    }
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string tree = argc > 2 ? argv[2] : "/usr";

    struct Side {
        std::string name;
        std::vector<std::string> argv;
        std::vector<double> seconds; // one per round
        std::string output;          // of the last round
        int failed = 0;
    };
    std::vector<Side> sides = {
        {"window", {self(), "--window", tree}},
        {"du -sx", {"du", "-sx", tree}},
    };
    const size_t window = 0;
    const size_t du = 1;
    std::optional<size_t> gdu;
    if (onPath("gdu")) {
        gdu = sides.size();
        sides.push_back({"gdu -n -s -x", {"gdu", "-n", "-s", "-x", tree}});
    } else {
        std::printf("gdu is not installed: only du is compared\n");
    }
    std::printf("%s, %d rounds, warm cache\n", tree.c_str(), rounds);
    for (const auto& s : sides) { // warm the cache, and every program's own
        runTimed(s.argv);
    }
    // Round r starts with side r mod n and goes round: each program takes every place in turn.
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& s = sides[(size_t(r) + k) % sides.size()];
            bench::TimedRun run = runTimed(s.argv);
            s.seconds.push_back(run.seconds);
            s.failed += run.ok ? 0 : 1;
            s.output = std::move(run.output);
        }
    }
    std::printf("  %-14s %-28s %s\n", "", "seconds min / median / max", "counted (last round)");
    for (const auto& s : sides) {
        std::printf("  %-14s %-28s %s%s\n", s.name.c_str(), shown(spread(s.seconds), 3).c_str(),
                    firstLine(s.output).c_str(), s.failed ? "  (some runs failed)" : "");
    }
    // Ratios are taken within a round, so both sides ran under the same conditions.
    auto ratios = [&](const Side& peer) {
        std::vector<double> out;
        for (size_t r = 0; r < sides[window].seconds.size(); ++r) {
            out.push_back(peer.seconds[r] / std::max(sides[window].seconds[r], 1e-9));
        }
        return spread(out);
    };
    std::printf("  ratios per round, min / median / max:\n");
    std::printf("  du/window  %s   (target: at least 1)\n", shown(ratios(sides[du]), 2).c_str());
    if (gdu) {
        std::printf("  gdu/window %s\n", shown(ratios(sides[*gdu]), 2).c_str());
    }
    // The peer's time over the window's: the window's throughput over the peer's on the same tree.
    for (size_t i = 1; i < sides.size(); ++i) {
        const Spread r = ratios(sides[i]);
        bench::result("bench-window-scan", "the disk-usage window's scan of " + tree + ", warm",
                      sides[i].name, "throughput", r.min, r.median, r.max);
    }
    return 0;
}
