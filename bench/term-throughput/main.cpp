// Throughput of the terminal engine beside tmux on the same bytes. The engine reads them through a
// pseudo-terminal, as the session host will (cat on the other side, 64 KiB reads), and from memory
// in 16 KiB chunks; tmux shows them with cat in a detached pane of the same size. Prints MiB/s and
// the ratio of the engine through the pseudo-terminal to tmux (target: at least 1.0 everywhere);
// never fails. A tmux run that fails is run again and never counted.
//
// Then the engine alone: what clearing, erasing and deleting lines cost per changed line at the
// largest size against 200 x 50 (target: no more), and bracketed-paste framing of nested markers
// at n and 2n (linear: about 2).
#include "Workloads.hpp"
#include "term/engine/PasteEncoder.hpp"
#include "term/engine/Terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCols = 200;
constexpr int kRows = 50;
constexpr int kRuns = 3;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double engineInMemory(const std::string& bytes) {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        welmo::term::Terminal t(kCols, kRows, 2000);
        auto start = Clock::now();
        for (size_t at = 0; at < bytes.size(); at += 16384) {
            t.feed(std::string_view(bytes).substr(at, 16384));
        }
        best = std::min(best, seconds(start, Clock::now()));
    }
    return best;
}

// Seconds from starting cat on a pseudo-terminal to the engine having read and fed all it wrote.
std::optional<double> engineThroughPty(const std::string& path) {
    welmo::term::Terminal t(kCols, kRows, 2000);
    struct winsize size = {};
    size.ws_col = kCols;
    size.ws_row = kRows;
    auto start = Clock::now();
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        ::execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string buffer(64 << 10, '\0');
    for (;;) {
        ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n > 0) {
            t.feed(std::string_view(buffer.data(), size_t(n)));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once cat has exited and its output is read
        }
    }
    double s = seconds(start, Clock::now());
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return s;
}

int failedRuns = 0;

// The best of `wanted` runs that succeeded; a failed run is run again (up to `attempts` in all)
// and never counted. Negative when none succeeded.
double bestOf(const std::function<std::optional<double>()>& run, int wanted, int attempts) {
    double best = -1;
    for (int ok = 0, tries = 0; ok < wanted && tries < attempts; ++tries) {
        if (auto s = run()) {
            best = best < 0 ? *s : std::min(best, *s);
            ++ok;
        } else {
            ++failedRuns;
        }
    }
    return best;
}

// Seconds for tmux to take the file through a pane; none when the run failed.
std::optional<double> tmuxRun(const std::string& socket, const std::string& path) {
    std::string tmux = "env LC_ALL=C.UTF-8 SHELL=/bin/sh tmux -L " + socket + " -f /dev/null ";
    // The pane stays until the server is killed: a server whose last pane ended exits, and a
    // client still waiting for the signal then fails or waits for ever. The wait has a limit.
    std::string cmd = tmux + "new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) +
                      " 'cat " + path + "; tmux -L " + socket +
                      " wait-for -S done; sleep 600' 2>/dev/null && timeout 300 " + tmux +
                      "wait-for done 2>/dev/null";
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds(start, Clock::now());
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    if (rc != 0) {
        return std::nullopt;
    }
    return s;
}

// Nanoseconds per changed line of `sequence` fed `count` times at this size.
double perChangedLine(int cols, int rows, const std::string& sequence, int count, int changedLines) {
    std::string stream;
    for (int i = 0; i < count; ++i) {
        stream += sequence;
    }
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        welmo::term::Terminal t(cols, rows, 1000);
        t.feed("\x1b[H" + std::string(size_t(cols) * size_t(rows) / 2, 'x'));
        auto start = Clock::now();
        t.feed(stream);
        best = std::min(best, seconds(start, Clock::now()));
    }
    return best * 1e9 / (double(count) * changedLines);
}

double pasteSeconds(size_t depth) {
    std::string text = nestedPasteMarkers(depth);
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        std::string out = welmo::term::encodePaste(text, true);
        best = std::min(best, seconds(start, Clock::now()));
        if (out.size() != 12) {
            std::printf("paste framing went wrong\n");
        }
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
    double baseline = haveTmux ? bestOf([&] { return tmuxRun(socket, empty); }, kRuns, 3 * kRuns) : -1;

    std::printf("terminal throughput at %dx%d, %zu MiB per workload (%zu for each sequence), best of %d\n",
                kCols, kRows, mib, mib / 8, kRuns);
    std::printf("%-34s %11s %11s %11s %8s\n", "workload", "memory", "pty", "tmux", "pty/tmux");
    for (const auto& w : workloads) {
        std::string path = dir + "/workload";
        std::ofstream(path, std::ios::binary).write(w.bytes.data(), std::streamsize(w.bytes.size()));
        double size = double(w.bytes.size()) / (1 << 20);
        double memory = size / engineInMemory(w.bytes);
        double pty = bestOf([&] { return engineThroughPty(path); }, kRuns, 3 * kRuns);
        double ptyRate = pty > 0 ? size / pty : -1;
        double theirs = -1;
        if (baseline > 0) {
            double s = bestOf([&] { return tmuxRun(socket, path); }, kRuns, 3 * kRuns);
            theirs = s > baseline ? size / (s - baseline) : -1;
        }
        std::printf("%-34s %7.1f MiB/s %7.1f MiB/s", w.name.c_str(), memory, ptyRate);
        if (theirs > 0 && ptyRate > 0) {
            std::printf(" %7.1f MiB/s %7.2fx\n", theirs, ptyRate / theirs);
        } else {
            std::printf(" %11s %8s\n", "n/a", "n/a");
        }
    }
    std::system(("rm -rf " + dir).c_str());
    if (failedRuns > 0) {
        std::printf("(%d failed runs were run again and not counted)\n", failedRuns);
    }

    std::printf("\nper changed line, the largest size (%dx%d) against %dx%d (target: ratio at most 1.0)\n",
                welmo::term::Terminal::kMaxColumns, welmo::term::Terminal::kMaxRows, kCols, kRows);
    std::printf("%-34s %12s %12s %8s\n", "sequence", "largest", "200x50", "ratio");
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
        // Enough repetitions that each size changes at least 100,000 lines.
        double atMax = perChangedLine(welmo::term::Terminal::kMaxColumns, big, c.sequence,
                                      c.wholeScreen ? 50 : 100000, c.wholeScreen ? big : 1);
        double atSmall = perChangedLine(kCols, kRows, c.sequence, c.wholeScreen ? 2000 : 100000,
                                        c.wholeScreen ? kRows : 1);
        std::printf("%-34s %9.1f ns %9.1f ns %7.2fx\n", c.name, atMax, atSmall, atMax / atSmall);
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

    double pasteN = pasteSeconds(100000);
    double paste2N = pasteSeconds(200000);
    std::printf("\nbracketed paste of nested markers, 2n against n: %.2fx (linear: about 2; %.1f ms at n)\n",
                paste2N / pasteN, pasteN * 1e3);
    return 0;
}
