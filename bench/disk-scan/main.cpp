// Times the disk scan of a folder beside `du -sx` and `gdu --non-interactive --summarize
// --no-cross` on the same tree in the same run, warm cache: a generated tree of 200,000 files in
// 20,000 folders and a real tree of this machine (/usr by default). Like with like: every program
// runs in a process of its own, so all pay their start-up, and none crosses into another file
// system; the scan runs through the call the application and the companion tool make, once with
// each walk (the BSD walk, the descriptor walk alone and with helper threads), all reading the
// same facts (birth times included), and the bench checks that every walk gives the same report. The rounds
// alternate the programs, each round in another order, so a slower phase of the machine falls on all of them.
// Prints min/median/max of each program's seconds and of the ratios du/scan and gdu/scan per
// round (target: du/scan at least 1), and the scan's peak memory beside the count of tree nodes it
// kept. Never fails.
//
//   bench-disk-scan [ROUNDS] [REAL-TREE]
//   bench-disk-scan --scan fts|fast|parallel PATH   (one scan; prints the node count)
//
// WELMO_BENCH_TREE=DIR keeps the generated tree in DIR (made when missing) instead of a fresh one
// that is removed at the end: making 200,000 files takes minutes on a busy disk.

#include "bench/BenchChildren.hpp"
#include "core/common/Numbers.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/FileTree.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace welmo;
using welmo::bench::onPath;
using welmo::bench::runTimed;
using welmo::bench::self;

namespace {

using Steady = std::chrono::steady_clock;

extern "C" char** environ;

size_t countNodes(const DiskUsage::Node& n) {
    size_t count = 1;
    for (const auto& c : n.children) {
        count += countNodes(c);
    }
    return count;
}

// The scan in this process: prints the node count, then the report without its timing fields.
int scanOnce(const std::string& walk, const std::string& path) {
    // "parallel" is the walk the product uses unless told otherwise.
    if (walk == "fts") {
        platform::fileTreesSlot().exchange(platform::makeFtsFileTrees());
    } else if (walk == "fast") {
        platform::fileTreesSlot().exchange(platform::makeFastFileTrees(0));
    } else if (const char* h = std::getenv("WELMO_BENCH_HELPERS")) {
        platform::fileTreesSlot().exchange(platform::makeFastFileTrees(unsigned(std::atoi(h))));
    }
    DiskUsage::Progress progress;
    auto report = DiskUsage::scan(path, std::nullopt, {}, progress, DiskUsage::homePath(), 1e9);
    report.date = {};
    report.seconds = 0;
    report.volume = {}; // its free space moves while other programs write
    std::printf("%zu\n%s\n", countNodes(report.root), WelmoStore::encode(report).value_or("?").c_str());
    return 0;
}

// root/dNN/eN/fNN: 20 x 10 x 100 = 20,000 leaf folders of 10 files each, a few kilobytes at most,
// with one file in a hundred hard-linked beside itself.
bool generate(const std::string& root) {
    std::string block(4096, 'x');
    int made = 0;
    for (int d = 0; d < 20; ++d) {
        for (int e = 0; e < 10; ++e) {
            for (int f = 0; f < 100; ++f) {
                std::string folder =
                    root + "/d" + std::to_string(d) + "/e" + std::to_string(e) + "/f" + std::to_string(f);
                std::filesystem::create_directories(folder);
                for (int i = 0; i < 10; ++i) {
                    std::string file = folder + "/file" + std::to_string(i);
                    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd < 0) {
                        return false;
                    }
                    size_t size = size_t((made * 7919) % 9000);
                    for (size_t left = size; left > 0;) {
                        size_t chunk = std::min(left, block.size());
                        if (::write(fd, block.data(), chunk) < 0) {
                            break;
                        }
                        left -= chunk;
                    }
                    ::close(fd);
                    if (made % 100 == 0) {
                        (void)::link(file.c_str(), (file + ".link").c_str());
                    }
                    ++made;
                }
            }
        }
    }
    return true;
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

std::string fixed(double v, int decimals = 3) {
    return welmo::formatFixed(v, decimals);
}

std::string shown(const Spread& s, int decimals) {
    return fixed(s.min, decimals) + " / " + fixed(s.median, decimals) + " / " + fixed(s.max, decimals);
}

void compare(const std::string& label, const std::string& tree, int rounds) {
    std::printf("\n%s: %s\n", label.c_str(), tree.c_str());
    struct Tool {
        std::string name;
        std::vector<std::string> argv;
        bool scan = false;
        std::vector<double> seconds; // one per round
        long peakKiB = 0;
        std::string output; // of the last round
    };
    std::vector<Tool> tools = {
        {"scan, BSD walk", {self(), "--scan", "fts", tree}, true},
        {"scan, descriptor walk", {self(), "--scan", "fast", tree}, true},
        {"scan, descriptor walk + helpers (used)", {self(), "--scan", "parallel", tree}, true},
        {"du -sx", {"du", "-sx", tree}},
    };
    const size_t du = 3;
    std::optional<size_t> gdu;
    if (onPath("gdu")) {
        gdu = tools.size();
        tools.push_back({"gdu --non-interactive --summarize --no-cross",
                         {"gdu", "--non-interactive", "--summarize", "--no-cross", tree}});
    }
    for (const auto& t : tools) { // warm the cache, and every tool's own
        runTimed(t.argv);
    }
    // Round r starts with tool r mod n and goes round: each program takes every place in turn.
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < tools.size(); ++k) {
            Tool& t = tools[(size_t(r) + k) % tools.size()];
            bench::TimedRun run = runTimed(t.argv);
            t.seconds.push_back(run.seconds);
            t.peakKiB = std::max(t.peakKiB, run.peakKiB);
            t.output = std::move(run.output);
        }
    }
    // Ratios are taken within a round, so both sides ran under the same conditions.
    auto ratios = [&](const Tool& peer, const Tool& scan) {
        std::vector<double> out;
        for (size_t r = 0; r < scan.seconds.size(); ++r) {
            out.push_back(peer.seconds[r] / std::max(scan.seconds[r], 1e-9));
        }
        return spread(out);
    };
    std::printf("  %-46s %-26s %12s\n", "", "seconds min / median / max", "peak MiB");
    for (const auto& t : tools) {
        std::printf("  %-46s %-26s %12.1f\n", t.name.c_str(), shown(spread(t.seconds), 3).c_str(),
                    double(t.peakKiB) / 1024.0);
    }
    std::printf("  ratios per round, min / median / max:\n");
    std::vector<std::string> reports;
    for (const auto& t : tools) {
        if (!t.scan) {
            continue;
        }
        auto eol = t.output.find('\n');
        size_t nodes = size_t(std::atoll(t.output.substr(0, eol).c_str()));
        reports.push_back(eol == std::string::npos ? "" : t.output.substr(eol + 1));
        std::printf("  %-46s du/scan %s", t.name.c_str(), shown(ratios(tools[du], t), 2).c_str());
        if (gdu) {
            std::printf("   gdu/scan %s", shown(ratios(tools[*gdu], t), 2).c_str());
        }
        std::printf("   nodes kept %zu\n", nodes);
    }
    bool same = !reports[0].empty() && std::all_of(reports.begin(), reports.end(),
                                                   [&](const std::string& r) { return r == reports[0]; });
    std::printf("  the three walks give %s\n", same ? "the same report" : "DIFFERENT REPORTS");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--scan") == 0) {
        return scanOnce(argv[2], argv[3]);
    }
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string real = argc > 2 ? argv[2] : "/usr";

    const char* kept = std::getenv("WELMO_BENCH_TREE");
    std::string tree;
    if (kept && *kept) {
        tree = kept;
    } else {
        const char* base = std::getenv("TMPDIR");
        tree = std::string(base && *base ? base : "/tmp") + "/welmo-bench-XXXXXX";
        if (!::mkdtemp(tree.data())) {
            std::fprintf(stderr, "bench-disk-scan: no temporary folder\n");
            return 2;
        }
    }
    bool ready = kept && *kept && std::filesystem::exists(tree + "/d19/e9/f99/file9");
    if (!ready) {
        std::printf("generating 200,000 files in 20,000 folders under %s ...\n", tree.c_str());
        ready = generate(tree);
    }
    if (ready) {
        compare("generated tree", tree, rounds);
    } else {
        std::printf("could not generate the tree\n");
    }
    if (!(kept && *kept)) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
    }
    compare("real tree", real, rounds);
    return 0;
}
