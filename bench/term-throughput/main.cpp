// Throughput of the session host's terminal beside tmux's on the same bytes, through the same
// path: each server, started afresh for the round with no client attached, runs `cat` of the
// workload file in a new session with the same shell, started and ended through FIFOs
// (bench/term-host/Servers.hpp), less the same run of an empty file. The two sides alternate
// round by round (each first in half the rounds); prints the median MiB/s of each and the
// min/median/max of the per-round ratio host/tmux (target: at least 1.0 everywhere). The engine
// alone, fed from memory in 16 KiB chunks, is shown beside them for reference. A run that fails
// is run again and never counted.
//
// Then the engine alone against itself: what clearing, erasing and deleting lines cost per
// changed line at the largest size against 200 x 50 (target: no more), and bracketed-paste
// framing of nested markers at n and 2n (linear: about 2), the two sides alternating.
// Usage: bench_term_throughput [MiB per workload] [rounds].
#include "Workloads.hpp"
#include "bench/Result.hpp"
#include "bench/term-host/Servers.hpp"
#include "term/engine/PasteEncoder.hpp"
#include "term/engine/Terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace welmo::termbench;

int rounds = 5;
int failedRuns = 0;
int tooShortRuns = 0;

// Runs `run` until it succeeds, at most three times; failed runs are counted, never used.
std::optional<double> retried(const std::function<std::optional<double>()>& run) {
    for (int i = 0; i < 3; ++i) {
        if (auto s = run()) {
            return s;
        }
        ++failedRuns;
    }
    return std::nullopt;
}

double engineInMemory(const std::string& bytes) {
    welmo::term::Terminal t(kCols, kRows, 2000);
    auto start = Clock::now();
    for (size_t at = 0; at < bytes.size(); at += 16384) {
        t.feed(std::string_view(bytes).substr(at, 16384));
    }
    return seconds(start, Clock::now());
}

// One side of a round: its run of `file` less its run of `empty`, each on a fresh server.
std::optional<double> hostSeconds(const std::string& scratch, const std::string& file) {
    Host host(scratch);
    auto once = [&](const std::string& path) -> std::optional<double> {
        Signalled signals(scratch);
        HostRun run(host, signals.command(path), false);
        if (!run.ready()) {
            return std::nullopt;
        }
        return signals.run();
    };
    auto empty = once(scratch + "/empty");
    auto full = empty ? once(file) : std::nullopt;
    if (!full) {
        return std::nullopt;
    }
    return lessEmptyRun(*full, *empty);
}

std::optional<double> tmuxSeconds(const std::string& scratch, const std::string& file) {
    Tmux tmux(scratch);
    if (!tmux.startSession("sleep 100000")) {
        return std::nullopt;
    }
    auto once = [&](const std::string& path) -> std::optional<double> {
        Signalled signals(scratch);
        if (!tmux.newWindow(signals.command(path))) {
            return std::nullopt;
        }
        return signals.run();
    };
    auto empty = once(scratch + "/empty");
    auto full = empty ? once(file) : std::nullopt;
    if (!full) {
        return std::nullopt;
    }
    return lessEmptyRun(*full, *empty);
}

// Nanoseconds per changed line of `sequence` fed `count` times at this size.
double perChangedLine(int cols, int rows, const std::string& sequence, int count, int changedLines) {
    std::string stream;
    for (int i = 0; i < count; ++i) {
        stream += sequence;
    }
    welmo::term::Terminal t(cols, rows, 1000);
    t.feed("\x1b[H" + std::string(size_t(cols) * size_t(rows) / 2, 'x'));
    auto start = Clock::now();
    t.feed(stream);
    return seconds(start, Clock::now()) * 1e9 / (double(count) * changedLines);
}

double pasteSeconds(size_t depth) {
    std::string text = nestedPasteMarkers(depth);
    auto start = Clock::now();
    std::string out = welmo::term::encodePaste(text, true);
    double s = seconds(start, Clock::now());
    if (out.size() != 12) {
        std::printf("paste framing went wrong\n");
    }
    return s;
}

// Runs the two sides `rounds` times, alternating which goes first; the per-round ratios a/b.
std::vector<double> alternated(const std::function<double()>& a, const std::function<double()>& b,
                               std::vector<double>* aTimes = nullptr, std::vector<double>* bTimes = nullptr) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double x, y;
        if (round % 2 == 0) {
            x = a();
            y = b();
        } else {
            y = b();
            x = a();
        }
        ratios.push_back(x / std::max(y, 1e-12));
        if (aTimes) {
            aTimes->push_back(x);
        }
        if (bTimes) {
            bTimes->push_back(y);
        }
    }
    return ratios;
}

std::string spreadText(const Spread& s, const char* unit = "x") {
    char out[96];
    std::snprintf(out, sizeof out, "%6.2f%s %6.2f%s %6.2f%s", s.min, unit, s.median, unit, s.max, unit);
    return out;
}

// A whole number of 1 or more, within reason, from a command-line argument.
bool countArgument(const char* text, size_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0 || value > 100000) {
        return false;
    }
    out = size_t(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "error: too many arguments (usage: bench_term_throughput [MiB] [rounds])\n");
        return 2;
    }
    size_t mib = 32;
    if (argc > 1 && !countArgument(argv[1], mib)) {
        std::fprintf(stderr, "error: the size must be a whole number of 1 or more, not \"%s\"\n", argv[1]);
        return 2;
    }
    size_t roundCount = size_t(rounds);
    if (argc > 2 && !countArgument(argv[2], roundCount)) {
        std::fprintf(stderr, "error: the rounds must be a whole number of 1 or more, not \"%s\"\n", argv[2]);
        return 2;
    }
    rounds = int(roundCount);
    auto workloads = makeWorkloads(mib << 20);
    Scratch scratch;
    if (scratch.path.empty()) {
        std::printf("no scratch folder\n");
        return 0;
    }
    writeFile(scratch.path + "/empty", "");
    bool haveTmux = sh("tmux -V >/dev/null 2>&1") == 0;
    if (!haveTmux) {
        std::printf("tmux is not installed: the host is shown alone\n");
    }

    std::printf("terminal throughput at %dx%d, %zu MiB per workload (%g for each sequence), %d rounds,\n"
                "host and tmux each with no client, the same shell running cat, less an empty file\n",
                kCols, kRows, mib, double(mib) / 8, rounds);
    std::printf("%-34s %11s %11s %11s   %-29s\n", "workload", "engine", "host", "tmux",
                "host/tmux min median max");
    for (const auto& w : workloads) {
        std::string path = scratch.path + "/workload";
        writeFile(path, w.bytes);
        double size = double(w.bytes.size()) / (1 << 20);
        std::vector<double> engine, ours, theirs, ratios;
        for (int round = 0; round < rounds; ++round) {
            engine.push_back(engineInMemory(w.bytes));
            std::optional<double> h, t;
            auto runHost = [&] { h = retried([&] { return hostSeconds(scratch.path, path); }); };
            auto runTmux = [&] {
                if (haveTmux) {
                    t = retried([&] { return tmuxSeconds(scratch.path, path); });
                }
            };
            if (round % 2 == 0) {
                runHost();
                runTmux();
            } else {
                runTmux();
                runHost();
            }
            bool hostTimed = measured(h, tooShortRuns);
            bool tmuxTimed = measured(t, tooShortRuns);
            if (hostTimed) {
                ours.push_back(*h);
            }
            if (tmuxTimed) {
                theirs.push_back(*t);
            }
            if (hostTimed && tmuxTimed) {
                ratios.push_back(*t / *h);
            }
        }
        auto rate = [&](const std::vector<double>& times) {
            double median = spread(times).median;
            return median > 0 ? size / median : -1;
        };
        std::printf("%-34s %5.0f MiB/s %5.0f MiB/s", w.name.c_str(), rate(engine), rate(ours));
        if (!ratios.empty()) {
            std::printf(" %5.0f MiB/s   %s\n", rate(theirs), spreadText(spread(ratios)).c_str());
            const Spread r = spread(ratios);
            welmo::bench::result("bench_term_throughput", w.name, "tmux", "throughput", r.min, r.median,
                                 r.max);
        } else {
            std::printf(" %11s   %s\n", "n/a", "n/a");
            welmo::bench::skipped("bench_term_throughput", w.name, "no round measured both sides");
        }
        std::fflush(stdout);
    }
    if (failedRuns > 0) {
        std::printf("(%d failed runs were run again and not counted)\n", failedRuns);
    }
    if (tooShortRuns > 0) {
        std::printf("(%d runs took no longer than an empty run and were not counted: too little work to "
                    "time, give a larger size)\n",
                    tooShortRuns);
    }

    std::printf("\nper changed line, the largest size (%dx%d) against %dx%d, %d rounds alternating\n"
                "(target: ratio at most 1.0)\n",
                welmo::term::Terminal::kMaxColumns, welmo::term::Terminal::kMaxRows, kCols, kRows, rounds);
    std::printf("%-34s %12s %12s   %-29s\n", "sequence", "largest", "200x50", "ratio min median max");
    struct Clear {
        const char* name;
        std::string sequence;
        bool wholeScreen; // changes every row, or one
    } clears[] = {
        {"clear screen (CSI 2 J)", "\x1b[2J", true},
        {"clear in colour (CSI 44 m, 2 J)", "\x1b[44m\x1b[2J\x1b[m", true},
        {"erase below (CSI H, J)", "\x1b[H\x1b[J", true},
        {"erase line (CSI 2 K)", "\x1b[2K", false},
        {"delete lines (CSI H, 999 M)", "\x1b[H\x1b[999M", true},
        {"reset (ESC c)",
         "\x1b"
         "c",
         true},
    };
    for (const auto& c : clears) {
        int big = welmo::term::Terminal::kMaxRows;
        std::vector<double> atMax, atSmall;
        // Enough repetitions that each size changes at least 100,000 lines.
        auto ratios = alternated(
            [&] {
                return perChangedLine(welmo::term::Terminal::kMaxColumns, big, c.sequence,
                                      c.wholeScreen ? 50 : 100000, c.wholeScreen ? big : 1);
            },
            [&] {
                return perChangedLine(kCols, kRows, c.sequence, c.wholeScreen ? 2000 : 100000,
                                      c.wholeScreen ? kRows : 1);
            },
            &atMax, &atSmall);
        std::printf("%-34s %9.1f ns %9.1f ns   %s\n", c.name, spread(atMax).median, spread(atSmall).median,
                    spreadText(spread(ratios)).c_str());
        const Spread r = spread(ratios);
        welmo::bench::result("bench_term_throughput", std::string(c.name) + ", the largest size", "200 x 50",
                             "wall a changed line", r.min, r.median, r.max);
    }
    {
        welmo::term::Terminal t(welmo::term::Terminal::kMaxColumns, welmo::term::Terminal::kMaxRows, 1000);
        std::string kib;
        while (kib.size() < 1024) {
            kib += "\x1b[41m\x1b[2J\x1b[m\x1b"
                   "c\x1b[H\x1b[J";
        }
        auto start = Clock::now();
        t.feed(kib);
        std::printf("1 KiB of clears and resets at the largest size: %.3f ms\n",
                    seconds(start, Clock::now()) * 1e3);
    }

    std::vector<double> atN;
    auto paste =
        alternated([] { return pasteSeconds(200000); }, [] { return pasteSeconds(100000); }, nullptr, &atN);
    std::printf("\nbracketed paste of nested markers, 2n against n: %s (linear: about 2; %.1f ms at n)\n",
                spreadText(spread(paste)).c_str(), spread(atN).median * 1e3);
    const Spread r = spread(paste);
    welmo::bench::result("bench_term_throughput", "bracketed paste of nested markers, 2n", "n", "wall", r.min,
                         r.median, r.max);
    return 0;
}
