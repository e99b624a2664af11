// Times `tovwelmo disk-usage`, as a user or an AI tool runs it, beside `du -sx` and `gdu
// --non-interactive --summarize --no-cross` on the same tree in the same run: a generated tree of
// 200,000 files in 20,000 folders and a real tree of this machine (/usr by default). Like with
// like: every program runs in a process of its own, so all pay their start-up, and none crosses
// into another file system. Warm (the cache filled by a run of each first) and cold (the page
// cache dropped before every run, where this runs as root; it says so where it cannot). The
// rounds alternate the sides, each round in another order, so a slower phase of the machine falls
// on all of them. Prints min/median/max of each program's wall and processor seconds, and of the
// ratios ours/peer per round for both (below 1: ours is faster), and the peak memory. Beforehand
// it checks, untimed, that the scan's three walks (the BSD walk, the descriptor walk alone and
// with helper threads) give the same report. Never fails.
//
//   bench-disk-scan [ROUNDS] [REAL-TREE]
//   bench-disk-scan --scan fts|fast|parallel PATH   (one scan; prints the node count)
//
// WELMO_BENCH_TREE=DIR keeps the generated tree in DIR (made when missing) instead of a fresh one
// that is removed at the end: making 200,000 files takes minutes on a busy disk.

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/FileTree.hpp"

#include <algorithm>
#include <cerrno>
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

struct Measured {
    double wall = 0;
    double cpu = 0; // user plus system seconds, as the kernel counted them
    long peakKiB = 0;
    bool ok = false;
};

// One run to its end, its output thrown away.
Measured measure(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Measured m;
    const auto start = Steady::now();
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return m;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m.wall = std::chrono::duration<double>(Steady::now() - start).count();
    m.cpu = bench::seconds(usage.ru_utime) + bench::seconds(usage.ru_stime);
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Written out and dropped: the next run reads every block from the disk.
bool dropCaches() {
    ::sync();
    int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return ok;
}

// The three walks of the scan read the same facts: their reports must agree.
void checkWalks(const std::string& tree) {
    std::vector<std::string> reports;
    for (const char* walk : {"fts", "fast", "parallel"}) {
        std::string out = runTimed({self(), "--scan", walk, tree}).output;
        auto eol = out.find('\n');
        reports.push_back(eol == std::string::npos ? "" : out.substr(eol + 1));
    }
    bool same = !reports[0].empty() && std::all_of(reports.begin(), reports.end(),
                                                   [&](const std::string& r) { return r == reports[0]; });
    std::printf("  the scan's three walks give %s\n", same ? "the same report" : "DIFFERENT REPORTS");
}

struct Side {
    std::string name;
    std::string shortName; // in the ratios
    std::vector<std::string> argv;
    std::vector<double> wall; // one per round
    std::vector<double> cpu;
    long peakKiB = 0;
    int failed = 0;
};

void rounds(std::vector<Side>& sides, int count, bool cold) {
    // Round r starts with side r mod n and goes round: each program takes every place in turn.
    for (int r = 0; r < count; ++r) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(size_t(r) + k) % sides.size()];
            if (cold) {
                dropCaches();
            }
            Measured m = measure(side.argv);
            side.failed += m.ok ? 0 : 1;
            side.wall.push_back(m.wall);
            side.cpu.push_back(m.cpu);
            side.peakKiB = std::max(side.peakKiB, m.peakKiB);
        }
    }
}

void report(const std::vector<Side>& sides, const std::string& what) {
    std::printf("    %-46s %-24s %-24s %9s\n", "", "wall s min/med/max", "processor s min/med/max",
                "peak MiB");
    for (const auto& s : sides) {
        std::printf("    %-46s %-24s %-24s %9.1f%s\n", s.name.c_str(), shown(spread(s.wall), 3).c_str(),
                    shown(spread(s.cpu), 3).c_str(), double(s.peakKiB) / 1024.0,
                    s.failed ? "  (some runs failed)" : "");
    }
    // Ratios are taken within a round, so both sides ran under the same conditions.
    const Side& ours = sides[0];
    auto ratios = [&](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> out;
        for (size_t r = 0; r < a.size() && r < b.size(); ++r) {
            out.push_back(a[r] / std::max(b[r], 1e-6));
        }
        return spread(out);
    };
    for (size_t i = 1; i < sides.size(); ++i) {
        std::printf("    ratio ours/%-34s wall %s   processor %s\n", sides[i].shortName.c_str(),
                    shown(ratios(ours.wall, sides[i].wall), 2).c_str(),
                    shown(ratios(ours.cpu, sides[i].cpu), 2).c_str());
        for (auto [measure, figures] :
             {std::pair{"wall", &Side::wall}, std::pair{"processor time", &Side::cpu}}) {
            const Spread r = ratios(ours.*figures, sides[i].*figures);
            bench::result("bench-disk-scan", what, sides[i].name, measure, r.min, r.median, r.max);
        }
    }
}

void compare(const std::string& label, const std::string& tree, int count, bool canDrop) {
    std::printf("\n%s: %s\n", label.c_str(), tree.c_str());
    checkWalks(tree);
    std::vector<Side> sides = {
        {"tovwelmo disk-usage", "ours", {TOVWELMO, "disk-usage", tree}},
        {"du -sx", "du", {"du", "-sx", tree}},
    };
    if (onPath("gdu")) {
        sides.push_back({"gdu --non-interactive --summarize --no-cross",
                         "gdu",
                         {"gdu", "--non-interactive", "--summarize", "--no-cross", tree}});
    }
    for (const auto& s : sides) { // warm the cache, and every program's own
        measure(s.argv);
    }
    auto warm = sides;
    rounds(warm, count, false);
    std::printf("  warm, %d rounds\n", count);
    report(warm, label + ", warm");
    if (!canDrop) {
        std::printf("  cold: not measured (dropping the page cache takes root)\n");
        bench::skipped("bench-disk-scan", label + ", cold", "dropping the page cache takes root");
        return;
    }
    auto cold = sides;
    rounds(cold, count, true);
    std::printf("  cold (page cache dropped before every run), %d rounds\n", count);
    report(cold, label + ", cold");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--scan") == 0) {
        return scanOnce(argv[2], argv[3]);
    }
    int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    // Only root may drop the page cache; tried once here, before anything is timed.
    const bool canDrop = ::geteuid() == 0 && dropCaches();
    if (ready) {
        compare("generated tree", tree, count, canDrop);
    } else {
        std::printf("could not generate the tree\n");
    }
    if (!(kept && *kept)) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
    }
    compare("real tree", real, count, canDrop);
    return 0;
}
