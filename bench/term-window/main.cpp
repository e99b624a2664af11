// The application's terminal window beside xterm and st (Debian's stterm), in one Xvfb, each
// running bash at 100 x 30 cells in a 13-point DejaVu Sans Mono:
//  1. time from pressing Enter on `cat FILE` to the screen painted again, seen as a pixel of the
//     solid block printed after the file, for three files of MB each (default 100): dense colours
//     and wide characters, mixed text of mostly plain lines, and colour-heavy text with 60 % of
//     its lines coloured or wide (MixedText.hpp); rounds alternate the
//     terminals; target: at most 1.0 x the faster of xterm and st; and the processor time the
//     terminal used meanwhile (the window's process with its session host against the peer's
//     process), target at most 1.2 x st's on each file; then the same against st alone with every
//     other core busy (BusyCores.hpp), target at most 1.0 x st's wall and 1.2 x its processor time;
//  2. resident memory of ten terminals that each printed 10,000 lines (the window's own process
//     with its session host against ten xterm or ten st processes; shells not counted), typed only
//     into windows of each terminal's own process and class, and counted only once the session
//     host's saved screens show that every pane printed its lines;
//  3. keystroke to paint: from pressing a key through XTest (from this process) to the first
//     XDamage report on the window.
// Usage: bench-term-window [--cpus=LIST] [--cat-only] [--no-xterm] [--no-busy] [MB] [rounds].
// Prints figures and min/median/max of the ratios, and the load average before and after. The
// bench and everything it starts (Xvfb, the application and its session host, xterm, st, their
// shells and `cat`) run on the cores of --cpus (as taskset takes them: "4-7", "0,2"), by default
// the upper half of those it may use, the same ones for every side; the busy case keeps each of
// the others busy. --no-xterm leaves xterm out of the cats (it takes minutes for 50 MB),
// --no-busy leaves out the busy case.
#include "../Result.hpp"
#include "BusyCores.hpp"
#include "Measures.hpp"
#include "MixedText.hpp"
#include "Processes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace termbench;
using namespace std::chrono_literals;

constexpr int kCols = 100;
constexpr int kRows = 30;
const char* kFont = "DejaVu Sans Mono";
// The application's terminal windows; its main window (the panel without a tray) is named after it.
const TerminalKind kPaneKind{"Tovik Welmo", "Tovik Welmo"};
const TerminalKind kXtermKind{"XTerm"};
const TerminalKind kStKind{"st-256color"};

struct CatFile {
    std::string what;
    std::string path;
};

void print(const char* what, const std::vector<double>& v, const std::string& which, const char* peer,
           const char* measure) {
    Stats s = stats(v);
    std::printf("  %-40s min %.2f  median %.2f  max %.2f\n", what, s.min, s.median, s.max);
    if (v.empty()) {
        welmo::bench::skipped("bench-term-window", which + " beside " + peer, "no round measured every side");
    } else {
        welmo::bench::result("bench-term-window", which, peer, measure, s.min, s.median, s.max);
    }
}

// Rounds of `cat` of the file in the pane and each peer, the order turned round by round; the
// ratios of the pane to each peer (and to the faster one where there are two).
void catCase(X& x, const CatFile& file, size_t megabytes, int rounds, Term& pane,
             const std::vector<Term*>& peers, const std::string& condition) {
    std::printf("\n1. cat of %zu MB of %s%s until the screen is painted again (ms), %d rounds, load %s\n",
                megabytes, file.what.c_str(), condition.c_str(), rounds, loadAverage().c_str());
    std::map<std::string, std::vector<double>> wall, cpu;
    std::vector<double> vsFaster;
    std::vector<Term*> order = {&pane};
    order.insert(order.end(), peers.begin(), peers.end());
    for (int r = 0; r < rounds; ++r) {
        std::map<std::string, CatRun> runs;
        std::vector<Term*> turn = order;
        std::rotate(turn.begin(), turn.begin() + (r % turn.size()), turn.end());
        for (Term* t : turn) {
            runs[t->name] = timeCat(x, *t, file.path);
        }
        const CatRun& p = runs["pane"];
        std::printf("  round %d:", r + 1);
        for (Term* t : order) {
            const CatRun& run = runs[t->name];
            std::printf("  %s %.0f ms (%.2f s cpu, %.0f switches a MB)", t->name.c_str(), run.ms,
                        run.cpuSeconds, double(run.switches) / double(megabytes));
        }
        std::printf("\n");
        std::fflush(stdout);
        double faster = 0;
        bool all = p.ms > 0;
        for (Term* t : peers) {
            const CatRun& run = runs[t->name];
            all = all && run.ms > 0;
            if (p.ms > 0 && run.ms > 0) {
                wall[t->name].push_back(p.ms / run.ms);
                faster = faster == 0 ? run.ms : std::min(faster, run.ms);
            }
            if (p.cpuSeconds > 0 && run.cpuSeconds > 0) {
                cpu[t->name].push_back(p.cpuSeconds / run.cpuSeconds);
            }
        }
        if (all && peers.size() > 1) {
            vsFaster.push_back(p.ms / faster);
        }
    }
    const std::string cat = "cat of " + std::to_string(megabytes) + " MB of " + file.what + condition;
    for (Term* t : peers) {
        const bool st = t->name == "st";
        print(("pane / " + t->name + (st && peers.size() == 1 ? " (target <= 1.0)" : "")).c_str(),
              wall[t->name], cat, t->name.c_str(), "wall");
    }
    if (peers.size() > 1) {
        print("pane / faster (target <= 1.0)", vsFaster, cat, "the faster of xterm and st", "wall");
    }
    // The window's process and its session host against the peer's one process.
    for (Term* t : peers) {
        const bool st = t->name == "st";
        print(("processor time pane / " + t->name + (st ? " (target <= 1.2)" : "")).c_str(), cpu[t->name],
              cat, t->name.c_str(), "processor time");
    }
    std::printf("  load after: %s\n", loadAverage().c_str());
}

// Rounds of keys in the pane and each peer, the order turned round by round; the ratio of the
// pane's median key in a round to each peer's.
void keystrokeCase(X& x, Term& pane, const std::vector<Term*>& peers, int rounds,
                   const std::string& condition) {
    std::printf("\n3. keystroke to paint%s (ms, 21 keys a round pressed through XTest, to the first damage), "
                "load %s\n",
                condition.c_str(), loadAverage().c_str());
    std::vector<Term*> order = {&pane};
    order.insert(order.end(), peers.begin(), peers.end());
    std::map<std::string, std::vector<double>> keys, ratios;
    auto median = [](const std::vector<double>& v) { return v.empty() ? -1.0 : stats(v).median; };
    for (int r = 0; r < rounds; ++r) {
        std::vector<Term*> turn = order;
        std::rotate(turn.begin(), turn.begin() + (r % turn.size()), turn.end());
        std::map<std::string, double> medians;
        for (Term* t : turn) {
            auto times = keystroke(x, *t);
            keys[t->name].insert(keys[t->name].end(), times.begin(), times.end());
            medians[t->name] = median(times);
        }
        std::printf("  round %d medians:", r + 1);
        for (Term* t : order) {
            std::printf("  %s %.2f", t->name.c_str(), medians[t->name]);
        }
        std::printf("\n");
        for (Term* t : peers) {
            if (medians["pane"] > 0 && medians[t->name] > 0) {
                ratios[t->name].push_back(medians["pane"] / medians[t->name]);
            }
        }
    }
    for (Term* t : order) {
        if (!keys[t->name].empty()) {
            Stats s = stats(keys[t->name]);
            std::printf("  %-40s min %.2f  median %.2f  max %.2f ms (%zu keys)\n", t->name.c_str(), s.min,
                        s.median, s.max, keys[t->name].size());
        }
    }
    for (Term* t : peers) {
        print(("pane / " + t->name + " (round medians)").c_str(), ratios[t->name],
              "keystroke to paint" + condition, t->name.c_str(), "wall");
    }
}

// The upper half of the cores in `set`, or all of them when there is only one.
cpu_set_t upperHalf(const cpu_set_t& set) {
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            cores.push_back(c);
        }
    }
    cpu_set_t half;
    CPU_ZERO(&half);
    for (size_t i = cores.size() / 2; i < cores.size(); ++i) {
        CPU_SET(cores[i], &half);
    }
    return cores.size() < 2 ? set : half;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::optional<cpu_set_t> cpus;
    bool catOnly = false, withXterm = true, busyCase = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--cpus=", 0) == 0) {
            cpus = parseCpus(arg.substr(7));
            if (!cpus) {
                std::fprintf(stderr, "error: --cpus takes a list of cores such as 4-7 or 0,2\n");
                return 2;
            }
        } else if (arg == "--cat-only") {
            catOnly = true;
        } else if (arg == "--no-xterm") {
            withXterm = false;
        } else if (arg == "--no-busy") {
            busyCase = false;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "error: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            args.push_back(arg);
        }
    }
    size_t megabytes = args.size() > 0 ? size_t(std::atol(args[0].c_str())) : 100;
    int rounds = args.size() > 1 ? std::atoi(args[1].c_str()) : 9;
    if (megabytes == 0 || rounds <= 0) {
        std::fprintf(stderr, "error: usage: bench-term-window [--cpus=LIST] [--cat-only] [--no-xterm] "
                             "[--no-busy] [MB] [rounds]\n");
        return 2;
    }
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::fprintf(stderr, "error: cannot read the cores this may use: %s\n", std::strerror(errno));
        return 2;
    }
    if (!cpus) {
        cpus = upperHalf(allowed);
    }
    // Children inherit the cores, so every side runs on the same ones.
    if (::sched_setaffinity(0, sizeof *cpus, &*cpus) != 0) {
        std::fprintf(stderr, "error: cannot run on those cores: %s\n", std::strerror(errno));
        return 2;
    }
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xterm", "/usr/bin/stterm"}) {
        if (::access(tool, X_OK) != 0) {
            std::printf("skipped: %s is not installed (scripts/install-deps)\n", tool);
            return 0;
        }
    }
    char dirTemplate[] = "/tmp/bench-term-window-XXXXXX";
    std::string dir = ::mkdtemp(dirTemplate);
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"}) {
        ::mkdir((dir + sub).c_str(), 0700);
    }
    // On a nearly full disk the low-disk notice would float over the peers' windows all run long.
    ::mkdir((dir + "/config/TovikWelmo").c_str(), 0700);
    std::ofstream(dir + "/config/TovikWelmo/TovikWelmo.conf") << "[General]\nlowDiskGB=1\n";
    pid_t xvfb = -1;
    auto display = startXvfb(xvfb, dir + "/xvfb.log");
    if (!display) {
        std::printf("skipped: Xvfb did not start\n");
        return 0;
    }
    ::setenv("DISPLAY", display->c_str(), 1);
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("QT_QPA_PLATFORM");
    // Same prompt and no history for every shell.
    ::setenv("PS1", "$ ", 1);
    ::setenv("HISTFILE", "/dev/null", 1);
    // The dense file and one of mostly plain lines: a terminal's cost differs between the two.
    // Between them, text whose lines are mostly coloured or wide, as a coloured build log is.
    const std::vector<CatFile> files = {
        {"dense colours and wide characters", dir + "/colours.txt"},
        {"mixed text, mostly plain lines", dir + "/mixed.txt"},
        {"colour-heavy text, 60 % of lines coloured or wide", dir + "/heavy.txt"}};
    std::printf("writing %zu MB each of coloured text with wide characters, mixed text and colour-heavy "
                "text...\n",
                megabytes);
    std::fflush(stdout);
    writeFile(files[0].path, megabytes);
    for (auto [index, percent] : {std::pair{size_t(1), uint64_t(22)}, std::pair{size_t(2), uint64_t(66)}}) {
        std::ofstream out(files[index].path, std::ios::binary);
        std::string text = mixedText(megabytes << 20, percent);
        out.write(text.data(), std::streamsize(text.size()));
    }

    X x;
    XSetErrorHandler(ignoreErrors);
    x.d = XOpenDisplay(display->c_str());
    if (x.d == nullptr || !XDamageQueryExtension(x.d, &x.damageEvent, &x.damageError)) {
        std::printf("skipped: no X display with XDamage\n");
        return 0;
    }

    std::string log = dir + "/terminals.log";
    auto startTerminals = [&](int count, bool withApp) {
        std::vector<Term> ours, xterms, sts;
        // Side by side: a window under another shows the other's pixels.
        int column = 0;
        auto place = [&](Window win) {
            xdo({"windowmove", std::to_string(win), std::to_string(1180 * (column++ % 3)), "0"});
        };
        if (withApp) {
            Term app{"pane", spawn({TOVIK_WELMO, "--new-terminal"}, log)};
            auto w = findWindow(x, app.pid, kPaneKind, 60s);
            if (!w) {
                std::printf("error: the terminal window did not open (see %s)\n", log.c_str());
                std::exit(1);
            }
            app.window = *w;
            ours.push_back(app);
            place(app.window);
        }
        for (int i = 0; i < count; ++i) {
            if (withXterm) {
                Term t{"xterm",
                       spawn({"/usr/bin/xterm", "-geometry", "100x30", "-fa", kFont, "-fs", "13", "-sl",
                              "10000", "-bg", "#1e1e1e", "-fg", "#e6e6e6", "-e", "/bin/bash", "--norc"},
                             log)};
                if (auto xw = findWindow(x, t.pid, kXtermKind, 30s)) {
                    t.window = *xw;
                    place(t.window);
                }
                xterms.push_back(t);
            }
            Term s{"st", spawn({"/usr/bin/stterm", "-g", "100x30", "-f", std::string(kFont) + ":size=13",
                                "-e", "/bin/bash", "--norc"},
                               log)};
            if (auto sw = findWindow(x, s.pid, kStKind, 30s)) {
                s.window = *sw;
                place(s.window);
            }
            sts.push_back(s);
        }
        return std::make_tuple(ours, xterms, sts);
    };
    auto [ours, xterms, sts] = startTerminals(1, true);
    Term& pane = ours[0];
    // The pane's window sized to 100 x 30 cells: its size through stty, corrected until it fits.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string sizeFile = dir + "/size";
        typeLine(pane, "stty size > " + sizeFile);
        xdo({"key", "Return"});
        std::this_thread::sleep_for(700ms);
        std::ifstream in(sizeFile);
        int rows = 0, cols = 0;
        in >> rows >> cols;
        if (rows == kRows && cols == kCols) {
            break;
        }
        XWindowAttributes a;
        XGetWindowAttributes(x.d, pane.window, &a);
        if (rows <= 0 || cols <= 0) {
            continue;
        }
        double cw = double(a.width - 28) / cols;
        double ch = double(a.height - 8) / rows;
        xdo({"windowsize", std::to_string(pane.window), std::to_string(int(28 + cw * kCols + 0.5)),
             std::to_string(int(8 + ch * kRows + 0.5))});
        std::this_thread::sleep_for(500ms);
    }

    pid_t host = hostPid(dir + "/home");
    if (host > 0) {
        pane.extra.push_back(host);
    }
    std::printf("\ncores: bench %s, Xvfb %s, application %s, session host %s, xterm %s, st %s\n",
                cpusOf(::getpid()).c_str(), cpusOf(xvfb).c_str(), cpusOf(pane.pid).c_str(),
                host > 0 ? cpusOf(host).c_str() : "(not found)",
                xterms.empty() ? "(left out)" : cpusOf(xterms[0].pid).c_str(), cpusOf(sts[0].pid).c_str());
    std::vector<Term*> peers = {&sts[0]};
    if (!xterms.empty()) {
        peers.insert(peers.begin(), &xterms[0]);
    }
    for (const CatFile& file : files) {
        catCase(x, file, megabytes, rounds, pane, peers, "");
    }
    // The same cats against st with every core but the terminals' busy: what the terminal costs
    // on a machine busy with other work.
    std::optional<BusyCores> busy;
    if (busyCase) {
        busy.emplace(allowed, *cpus);
        if (busy->cores().empty()) {
            std::printf("\nno other core to keep busy: the busy case is left out\n");
            busy.reset();
        }
    }
    if (busy) {
        std::printf("\ncores kept busy: %s\n", busy->cores().c_str());
        for (const CatFile& file : files) {
            catCase(x, file, megabytes, rounds, pane, {&sts[0]}, ", other cores busy");
        }
        if (catOnly) {
            busy.reset();
        }
    }

    auto stopAll = [&] {
        for (auto* group : {&xterms, &sts, &ours}) {
            for (auto& t : *group) {
                ::kill(t.pid, SIGTERM);
            }
        }
        if (host > 0) {
            ::kill(host, SIGTERM);
        }
        XCloseDisplay(x.d);
        ::kill(xvfb, SIGTERM);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // The logs stay; the files cat printed are twice the size asked for.
        for (const CatFile& file : files) {
            std::filesystem::remove(file.path);
        }
        std::printf("\nlogs in %s\n", dir.c_str());
    };
    if (catOnly) {
        stopAll();
        return 0;
    }

    if (busy) {
        keystrokeCase(x, pane, {&sts[0]}, rounds, ", other cores busy");
        busy.reset();
    }
    keystrokeCase(x, pane, peers, rounds, "");

    std::printf("\n2. resident memory of ten terminals with 10,000 lines printed each (MiB)\n");
    // Nine more windows of the application (new window) and nine more of each peer.
    for (int i = 0; i < 9; ++i) {
        xdo({"windowfocus", "--sync", std::to_string(pane.window)});
        xdo({"key", "ctrl+shift+n"});
        std::this_thread::sleep_for(400ms);
    }
    auto [none, moreXterms, moreSts] = startTerminals(9, false);
    xterms.insert(xterms.end(), moreXterms.begin(), moreXterms.end());
    sts.insert(sts.end(), moreSts.begin(), moreSts.end());
    // Only the application's own windows: xterm's and st's share the display.
    std::vector<Term> paneWindows;
    for (auto until = Clock::now() + 30s; paneWindows.size() < 10 && Clock::now() < until;) {
        paneWindows.clear();
        for (unsigned long id : terminalWindows(allWindows(x), pane.pid, kPaneKind)) {
            if (paneWindows.size() < 10) {
                paneWindows.push_back({"pane", pane.pid, Window(id)});
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    // A window takes keys once its session runs: the session host has saved a screen for each.
    const std::string sessions = dir + "/data/TovikWelmo/term-sessions";
    for (auto until = Clock::now() + 60s;
         screensShowing(sessions, "") < paneWindows.size() && Clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
    }
    const std::string seq = "seq -f 'line %g of the scrollback of this terminal, with some text' 10000";
    auto typed = Clock::now();
    for (auto* group : {&paneWindows, &xterms, &sts}) {
        for (auto& t : *group) {
            typeLine(t, seq);
            xdo({"key", "Return"});
        }
    }
    // Each pane printed its lines once the session host's saved screens show the last of them.
    size_t printed = 0;
    for (auto until = Clock::now() + 90s; Clock::now() < until; std::this_thread::sleep_for(500ms)) {
        printed = screensShowing(sessions, "line 10000 of the scrollback");
        if (printed >= paneWindows.size()) {
            break;
        }
    }
    if (paneWindows.size() < 10 || printed < paneWindows.size()) {
        std::printf("error: %zu of ten pane windows found, %zu printed their 10,000 lines (see %s)\n",
                    paneWindows.size(), printed, log.c_str());
        stopAll();
        return 1;
    }
    std::this_thread::sleep_until(typed + 8s);
    // The session host is the application's other half: the process that listens on its socket.
    long hostKiB = host > 0 ? rssKiB(host) : 0;
    long paneKiB = rssKiB(pane.pid) + hostKiB;
    long xtermKiB = 0, stKiB = 0;
    for (const auto& t : xterms) {
        xtermKiB += rssKiB(t.pid);
    }
    for (const auto& t : sts) {
        stKiB += rssKiB(t.pid);
    }
    std::printf("  pane windows %zu: application %.1f + session host %.1f = %.1f\n", paneWindows.size(),
                (paneKiB - hostKiB) / 1024.0, hostKiB / 1024.0, paneKiB / 1024.0);
    std::printf("  ten xterms %.1f, ten st %.1f (st keeps no scrollback)\n", xtermKiB / 1024.0,
                stKiB / 1024.0);
    std::printf("  pane / xterm %.2f, pane / st %.2f\n", double(paneKiB) / double(std::max(1L, xtermKiB)),
                double(paneKiB) / double(std::max(1L, stKiB)));
    for (auto [peer, kib] : {std::pair{"ten xterms", xtermKiB}, std::pair{"ten st", stKiB}}) {
        if (kib == 0) {
            continue;
        }
        const double r = double(paneKiB) / double(std::max(1L, kib));
        welmo::bench::result("bench-term-window", "ten terminals of 10,000 lines", peer, "resident memory", r,
                             r, r);
    }

    stopAll();
    return 0;
}
