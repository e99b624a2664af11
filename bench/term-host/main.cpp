// The session host ("tovwelmo term-host") beside tmux, each with one attached client, the two
// sides alternating round by round (each first in half the rounds), every server started afresh:
//  1. output throughput of `cat` of a large file (default 100 MB) with a client attached: the same
//     shell runs the same command in both, started and ended through FIFOs, less the same run of
//     an empty file (bench/term-host/Servers.hpp) (target: at least tmux's);
//  2. attach to a 200 x 50 screen full of colours: bytes the client receives for it and the time
//     to the first frame (target: no more bytes than tmux);
//  3. memory of the server with 20 idle sessions that printed 10,000 lines each, both keeping
//     2,000 lines of history (tmux's default, set in its configuration): resident (VmRSS) and
//     proportional (Pss, a shared page counted as its share), the two measures each a row.
// Each host starts in a fresh folder of its own, so none restores what an earlier one saved.
// Prints the median of each side and the min/median/max of the per-round ratio; never fails.
// Usage: bench_term_host [MB] [rounds].
#include "bench/Result.hpp"
#include "bench/term-host/Servers.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace welmo::termbench;

int rounds = 5;
int failedRuns = 0;
int tooShortRuns = 0;
std::string scratch;
bool haveTmux = false;

// Runs `run` until it succeeds, at most three times; failed runs are counted, never used.
template <class Run> auto retried(const Run& run) -> decltype(run()) {
    for (int i = 0; i < 3; ++i) {
        if (auto r = run()) {
            return r;
        }
        ++failedRuns;
    }
    return std::nullopt;
}

// One round of each side, the host first in even rounds.
void alternate(int round, const std::function<void()>& host, const std::function<void()>& tmux) {
    if (round % 2 == 0) {
        host();
        if (haveTmux) {
            tmux();
        }
    } else {
        if (haveTmux) {
            tmux();
        }
        host();
    }
}

std::string spreadText(const std::vector<double>& ratios) {
    if (ratios.empty()) {
        return "n/a";
    }
    auto s = spread(ratios);
    char out[96];
    std::snprintf(out, sizeof out, "min %.2fx, median %.2fx, max %.2fx", s.min, s.median, s.max);
    return out;
}

// The line scripts/bench gathers: host / tmux of `measure`, round by round.
void resultOf(const std::string& what, const char* measure, const std::vector<double>& ratios) {
    if (ratios.empty()) {
        welmo::bench::skipped("bench_term_host", what, "no round measured both sides");
        return;
    }
    auto s = spread(ratios);
    welmo::bench::result("bench_term_host", what, "tmux", measure, s.min, s.median, s.max);
}

// Waits until `bytes` stopped growing for `quiet`.
void waitQuiet(const std::function<size_t()>& bytes, std::chrono::milliseconds quiet) {
    size_t last = bytes();
    auto since = Clock::now();
    while (Clock::now() - since < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size_t now = bytes();
        if (now != last) {
            last = now;
            since = Clock::now();
        }
    }
}

// --- workloads ---

std::string makeLog(size_t size) {
    std::string out;
    out.reserve(size + 256);
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (size_t line = 0; out.size() < size; ++line) {
        if (line % 7 == 0) {
            out += "\x1b[1;3" + std::to_string(rnd() % 8) + "m";
        }
        out += std::to_string(line) + " 2026-12-12T13:05:00Z worker[" + std::to_string(rnd() % 64) + "] ";
        size_t words = 4 + rnd() % 12;
        for (size_t w = 0; w < words; ++w) {
            static const char* vocabulary[] = {"request", "served", "cache", "miss", "retry", "ok",
                                               "latency", "ms",     "bytes", "→",    "queue", "flush"};
            out += vocabulary[rnd() % 12];
            out += ' ';
        }
        if (line % 7 == 0) {
            out += "\x1b[0m";
        }
        out += '\n';
    }
    return out;
}

// Every cell of a 200 x 50 screen in its own colours, the cursor left at the bottom right.
std::string makeColouredScreen() {
    std::string out = "\x1b[H\x1b[2J";
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            int fg = (row * 7 + col * 3) % 256;
            int bg = (row * 11 + col * 5 + 128) % 256;
            out += "\x1b[38;5;" + std::to_string(fg) + ";48;5;" + std::to_string(bg) + "m";
            out += char('!' + (row + col) % 90);
        }
        out += "\x1b[0m";
        if (row + 1 < kRows) {
            out += "\r\n";
        }
    }
    return out;
}

// --- 1. throughput with a client attached ---

// The run of `file` less the run of an empty file, on one fresh server with its client.
std::optional<double> hostThroughput(const std::string& file) {
    Host host(scratch);
    auto once = [&](const std::string& path) -> std::optional<double> {
        Signalled signals(scratch);
        HostRun run(host, signals.command(path), true);
        if (!run.ready()) {
            return std::nullopt;
        }
        auto s = signals.run();
        // The client reads to the end of the session before the next run starts.
        return run.finish() ? s : std::nullopt;
    };
    auto empty = once(scratch + "/empty");
    auto full = empty ? once(file) : std::nullopt;
    if (!full) {
        return std::nullopt;
    }
    return lessEmptyRun(*full, *empty);
}

std::optional<double> tmuxThroughput(const std::string& file) {
    Tmux t(scratch);
    if (!t.startSession("sleep 100000")) {
        return std::nullopt;
    }
    t.attach();
    auto once = [&](const std::string& path) -> std::optional<double> {
        Signalled signals(scratch);
        if (!t.newWindow(signals.command(path), true)) {
            return std::nullopt;
        }
        auto s = signals.run();
        waitQuiet([&] { return t.clientBytes.load(); }, std::chrono::milliseconds(100));
        return s;
    };
    auto empty = once(scratch + "/empty");
    auto full = empty ? once(file) : std::nullopt;
    if (!full) {
        return std::nullopt;
    }
    return lessEmptyRun(*full, *empty);
}

void throughput(size_t megabytes) {
    std::string file = scratch + "/log.txt";
    std::string log = makeLog(megabytes * 1000 * 1000);
    writeFile(file, log);
    writeFile(scratch + "/empty", "");
    double size = double(log.size()) / (1 << 20);
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> h, t;
        alternate(
            round, [&] { h = retried([&] { return hostThroughput(file); }); },
            [&] { t = retried([&] { return tmuxThroughput(file); }); });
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
    std::printf("1. cat of a %.0f MB file to one attached client at %dx%d, %d rounds, less an empty file\n",
                double(log.size()) / 1e6, kCols, kRows, rounds);
    for (auto [name, times] : {std::pair{"host", &ours}, std::pair{"tmux", &theirs}}) {
        double median = spread(*times).median;
        std::printf("   %-10s median %8.2f s %8.1f MiB/s\n", name, median, median > 0 ? size / median : -1);
    }
    std::printf("   host/tmux throughput: %s (target: at least 1.0)\n", spreadText(ratios).c_str());
    resultOf("cat of " + std::to_string(megabytes) + " MB, a client attached", "throughput", ratios);
    std::fflush(stdout);
}

// --- 2. attaching to a full coloured screen ---

struct Attach {
    double firstSeconds = -1;
    double lastSeconds = -1; // tmux: its last byte
    size_t bytes = 0;
};

std::optional<Attach> hostAttach(const std::string& file, size_t screenBytes) {
    Host host(scratch);
    Client a(host.socket);
    a.send(createMessage("cat " + file + "; exec sleep 100000"));
    auto created = a.until("created");
    if (!created) {
        return std::nullopt;
    }
    size_t shown = 0;
    while (shown < screenBytes) {
        auto f = a.next();
        if (!f) {
            return std::nullopt;
        }
        if (f->kind == TermFrame::Kind::output) {
            shown += f->bytes.size();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Client b(host.socket);
    TermMessage attach{"attach"};
    attach.session = created->session;
    attach.cols = kCols;
    attach.rows = kRows;
    auto start = Clock::now();
    b.send(attach);
    if (!b.until("attached")) {
        return std::nullopt;
    }
    auto snapshot = b.next();
    if (!snapshot || snapshot->kind != TermFrame::Kind::output) {
        return std::nullopt;
    }
    Attach out;
    out.firstSeconds = seconds(start, Clock::now());
    out.lastSeconds = out.firstSeconds;
    out.bytes = b.wireBytes;
    return out;
}

std::optional<Attach> tmuxAttach(const std::string& file) {
    Tmux t(scratch);
    if (!t.startSession("cat " + file + "; exec sleep 100000")) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    t.attach();
    waitQuiet([&] { return t.clientBytes.load(); }, std::chrono::milliseconds(500));
    if (t.firstByteNs < 0) {
        return std::nullopt;
    }
    Attach out;
    out.firstSeconds = double(t.firstByteNs) / 1e9;
    out.lastSeconds = double(t.lastByteNs) / 1e9;
    out.bytes = t.clientBytes;
    return out;
}

void attachCost() {
    std::string file = scratch + "/screen.txt";
    std::string screen = makeColouredScreen();
    writeFile(file, screen);
    std::vector<double> ourFirst, ourBytes, tmuxFirst, tmuxLast, tmuxBytes, ratios;
    for (int round = 0; round < rounds; ++round) {
        std::optional<Attach> h, t;
        alternate(
            round, [&] { h = retried([&] { return hostAttach(file, screen.size()); }); },
            [&] { t = retried([&] { return tmuxAttach(file); }); });
        if (h) {
            ourFirst.push_back(h->firstSeconds);
            ourBytes.push_back(double(h->bytes));
        }
        if (t) {
            tmuxFirst.push_back(t->firstSeconds);
            tmuxLast.push_back(t->lastSeconds);
            tmuxBytes.push_back(double(t->bytes));
        }
        if (h && t && t->bytes > 0) {
            ratios.push_back(double(h->bytes) / double(t->bytes));
        }
    }
    std::printf("\n2. attach to a %dx%d screen of coloured cells (%zu bytes drew it), %d rounds, medians\n",
                kCols, kRows, screen.size(), rounds);
    std::printf("   %-10s %8.0f bytes   first frame (whole screen) after %6.2f ms\n", "host",
                spread(ourBytes).median, spread(ourFirst).median * 1e3);
    std::printf("   %-10s %8.0f bytes   first byte after %6.2f ms, last after %6.2f ms\n", "tmux",
                spread(tmuxBytes).median, spread(tmuxFirst).median * 1e3, spread(tmuxLast).median * 1e3);
    std::printf("   host/tmux bytes: %s (target: at most 1.0)\n", spreadText(ratios).c_str());
    resultOf("attach to a full coloured screen", "bytes sent", ratios);
    std::fflush(stdout);
}

// --- 3. memory with idle sessions ---

constexpr int kSessions = 20;
const std::string kIdleCommand = "seq 1 10000; exec sleep 100000";

struct Memory {
    double residentKiB = 0;
    double proportionalKiB = 0;
};

std::optional<Memory> memoryOf(pid_t pid) {
    long rss = rssKiB(pid), pss = pssKiB(pid);
    if (rss <= 0 || pss <= 0) {
        return std::nullopt;
    }
    return Memory{double(rss), double(pss)};
}

std::optional<Memory> hostMemory() {
    Host host(scratch);
    Client c(host.socket);
    for (int i = 0; i < kSessions; ++i) {
        c.send(createMessage(kIdleCommand));
    }
    int done = 0;
    while (done < kSessions) {
        auto f = c.next();
        if (!f) {
            return std::nullopt;
        }
        if (f->kind == TermFrame::Kind::output) {
            std::string text(f->bytes.begin(), f->bytes.end());
            done += text.find("10000\r\n") != std::string::npos;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto memory = memoryOf(host.pid);
    // The host measured holds the sessions made here and no others (none restored from a save).
    c.send(TermMessage{"list"});
    auto list = c.until("sessions");
    if (!list || !list->sessions || list->sessions->size() != size_t(kSessions)) {
        std::printf("   (a host held %zu sessions, not %d: not counted)\n",
                    list && list->sessions ? list->sessions->size() : 0, kSessions);
        return std::nullopt;
    }
    return memory;
}

std::optional<Memory> tmuxMemory() {
    Tmux t(scratch);
    if (!t.startSession(kIdleCommand)) {
        return std::nullopt;
    }
    for (int i = 1; i < kSessions; ++i) {
        t.newWindow(kIdleCommand);
    }
    t.attach();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    t.detach();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pid_t server = t.serverPid();
    return server > 0 ? memoryOf(server) : std::nullopt;
}

void idleMemory() {
    struct Measure {
        const char* name;
        double Memory::*field;
        std::vector<double> ours, theirs, ratios;
    } measures[] = {{"resident memory", &Memory::residentKiB, {}, {}, {}},
                    {"proportional memory (Pss)", &Memory::proportionalKiB, {}, {}, {}}};
    for (int round = 0; round < rounds; ++round) {
        std::optional<Memory> h, t;
        alternate(
            round, [&] { h = retried(hostMemory); }, [&] { t = retried(tmuxMemory); });
        for (auto& m : measures) {
            if (h) {
                m.ours.push_back((*h).*m.field);
            }
            if (t) {
                m.theirs.push_back((*t).*m.field);
            }
            if (h && t) {
                m.ratios.push_back((*h).*m.field / (*t).*m.field);
            }
        }
    }
    std::printf("\n3. memory with %d idle sessions of 10,000 printed lines (%d kept: tmux's history-limit) "
                "each, %d rounds\n",
                kSessions, kHistoryLines, rounds);
    for (auto& m : measures) {
        std::printf("   %s\n", m.name);
        std::printf("   %-10s median %8.1f MiB\n", "host", spread(m.ours).median / 1024);
        std::printf("   %-10s median %8.1f MiB\n", "tmux", spread(m.theirs).median / 1024);
        std::printf("   host/tmux: %s\n", spreadText(m.ratios).c_str());
        resultOf(std::to_string(kSessions) + " idle sessions of 10,000 lines, " +
                     std::to_string(kHistoryLines) + " kept",
                 m.name, m.ratios);
    }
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
        std::fprintf(stderr, "error: too many arguments (usage: bench_term_host [MB] [rounds])\n");
        return 2;
    }
    size_t megabytes = 100;
    if (argc > 1 && !countArgument(argv[1], megabytes)) {
        std::fprintf(stderr, "error: the size must be a whole number of 1 or more, not \"%s\"\n", argv[1]);
        return 2;
    }
    size_t roundCount = size_t(rounds);
    if (argc > 2 && !countArgument(argv[2], roundCount)) {
        std::fprintf(stderr, "error: the rounds must be a whole number of 1 or more, not \"%s\"\n", argv[2]);
        return 2;
    }
    rounds = int(roundCount);
    Scratch folder;
    if (folder.path.empty()) {
        std::printf("no scratch folder\n");
        return 0;
    }
    scratch = folder.path;
    ::signal(SIGPIPE, SIG_IGN);
    haveTmux = sh("tmux -V >/dev/null 2>&1") == 0;
    if (!haveTmux) {
        std::printf("tmux is not installed: the host is shown alone\n");
    }
    throughput(megabytes);
    attachCost();
    idleMemory();
    if (failedRuns > 0) {
        std::printf("(%d failed runs were run again and not counted)\n", failedRuns);
    }
    if (tooShortRuns > 0) {
        std::printf("(%d runs took no longer than an empty run and were not counted: too little work to "
                    "time, give a larger size)\n",
                    tooShortRuns);
    }
    return 0;
}
