// The application's terminal window beside xterm and st (Debian's stterm), in one Xvfb, each
// running bash at 100 x 30 cells in a 13-point DejaVu Sans Mono:
//  1. time from pressing Enter on `cat FILE` to the screen painted again, seen as a pixel of the
//     solid block printed after the file, for two files of MB each (default 100): dense colours and
//     wide characters, and mixed text of mostly plain lines (MixedText.hpp); rounds alternate the
//     three terminals; target: at most 1.0 x the faster of xterm and st; and the processor time the
//     terminal used meanwhile (the window's process with its session host against the peer's
//     process), target at most 1.2 x st's on each file;
//  2. resident memory of ten terminals that each printed 10,000 lines (the window's own process
//     with its session host against ten xterm or ten st processes; shells not counted), typed only
//     into windows of each terminal's own process and class, and counted only once the session
//     host's saved screens show that every pane printed its lines;
//  3. keystroke to paint: from pressing a key through XTest (from this process) to the first\n//     XDamage
//  report on the window.
// Usage: bench-term-window [--cpus=LIST] [--cat-only] [MB] [rounds]. Prints figures and min/median/max of the
// ratios, and the load average before and after. With --cpus (as taskset takes it: "4-7",
// "0,2") the bench and everything it starts (Xvfb, the application and its session host, xterm,
// st, their shells and `cat`) run on those cores only, the same ones for every side.
#include "../Result.hpp"
#include "MixedText.hpp"
#include "Processes.hpp"
#include "Windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace termbench;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCols = 100;
constexpr int kRows = 30;
const char* kFont = "DejaVu Sans Mono";
// The application's terminal windows; its main window (the panel without a tray) is named after it.
const TerminalKind kPaneKind{"Tovik Welmo", "Tovik Welmo"};
const TerminalKind kXtermKind{"XTerm"};
const TerminalKind kStKind{"st-256color"};

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct X {
    Display* d = nullptr;
    int damageEvent = 0;
    int damageError = 0;

    // The colour of one pixel of the window.
    unsigned long pixel(Window w, int x, int y) {
        XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return 0;
        }
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p;
    }
    // A pixel halfway down the window's left edge, inside the grid of every terminal (the
    // application's window has its menu bar, and a tab bar with several tabs, atop the grid).
    bool isMarker(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) {
            return false;
        }
        unsigned long p = pixel(w, 24, a.height / 2);
        int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
        return r > 200 && g < 60 && b < 60;
    }
};

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

struct Term {
    std::string name;
    pid_t pid = -1;
    Window window = 0;
    std::vector<pid_t> extra; // the session host of the window
};

// Every top-level window with what the bench asks of it (no window manager reparents them).
std::vector<WindowFacts> allWindows(X& x) {
    std::vector<WindowFacts> facts;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x.d, DefaultRootWindow(x.d), &root, &parent, &children, &count)) {
        return facts;
    }
    const Atom pidAtom = XInternAtom(x.d, "_NET_WM_PID", False);
    const Atom typeAtom = XInternAtom(x.d, "_NET_WM_WINDOW_TYPE", False);
    const Atom normalAtom = XInternAtom(x.d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    for (unsigned i = 0; i < count; ++i) {
        WindowFacts w;
        w.id = children[i];
        XWindowAttributes a;
        w.viewable = XGetWindowAttributes(x.d, children[i], &a) && a.map_state == IsViewable;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x.d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && items == 1) {
                w.pid = long(*reinterpret_cast<unsigned long*>(data));
            }
            XFree(data);
        }
        data = nullptr;
        if (XGetWindowProperty(x.d, children[i], typeAtom, 0, 1, False, XA_ATOM, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && items == 1) {
                w.normal = *reinterpret_cast<Atom*>(data) == normalAtom;
            }
            XFree(data);
        }
        XClassHint hint{};
        if (XGetClassHint(x.d, children[i], &hint)) {
            w.resClass = hint.res_class != nullptr ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        char* name = nullptr;
        if (XFetchName(x.d, children[i], &name) && name != nullptr) {
            w.name = name;
            XFree(name);
        }
        facts.push_back(w);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return facts;
}

// The first window of the terminal's own process and class, once it shows.
std::optional<Window> findWindow(X& x, pid_t pid, const TerminalKind& kind, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        auto found = terminalWindows(allWindows(x), pid, kind);
        if (!found.empty()) {
            return Window(found.front());
        }
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

// How many of the session host's saved screens in `folder` hold `text` (any screen for "").
size_t screensShowing(const std::string& folder, const std::string& text) {
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".screen") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        count += !bytes.empty() && bytes.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

void typeLine(const Term& t, const std::string& text) {
    xdo({"windowfocus", "--sync", std::to_string(t.window)});
    xdo({"type", "--delay", "8", text});
}

// Processor time of the terminal's own processes (the window's process and its session host;
// not the shell or cat, which are the same work on every side).
double terminalCpu(const Term& t) {
    double total = cpuSeconds(t.pid);
    for (pid_t p : t.extra) {
        total += cpuSeconds(p);
    }
    return total;
}

struct CatRun {
    double ms = -1;
    double cpuSeconds = -1;
};

// Enter on a command that prints the file and then a solid red block; the time until the block
// shows on the window, and the processor time the terminal used meanwhile.
CatRun timeCat(X& x, const Term& t, const std::string& file) {
    typeLine(t, "clear");
    xdo({"key", "Return"});
    auto quiet = Clock::now();
    while (x.isMarker(t.window) && msSince(quiet) < 10000) {
        std::this_thread::sleep_for(5ms);
    }
    typeLine(t, "cat " + file + "; clear; printf '\\e[48;5;196m%3000s\\e[0m' ''");
    double cpuBefore = terminalCpu(t);
    auto start = Clock::now();
    xdo({"key", "Return"});
    while (!x.isMarker(t.window)) {
        if (msSince(start) > 600000) {
            return {};
        }
        std::this_thread::sleep_for(2ms);
    }
    CatRun run;
    run.ms = msSince(start);
    run.cpuSeconds = terminalCpu(t) - cpuBefore;
    return run;
}

// Drops every event queued so far and what damage the window had collected.
void drainDamage(X& x, Damage damage) {
    XDamageSubtract(x.d, damage, None, None);
    XSync(x.d, False);
    while (XPending(x.d) > 0) {
        XEvent e;
        XNextEvent(x.d, &e);
    }
}

// Waits for the first damage report after `start`; its time in ms, or -1 after 2 s.
double untilDamage(X& x, Clock::time_point start) {
    while (msSince(start) < 2000) {
        while (XPending(x.d) > 0) {
            XEvent e;
            XNextEvent(x.d, &e);
            if (e.type == x.damageEvent + XDamageNotify) {
                return msSince(start);
            }
        }
        pollfd p{ConnectionNumber(x.d), POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    return -1;
}

// From pressing one key (XTest, from this process: no helper program is timed) to the first
// damage of the window, 21 keys alternating "a" and BackSpace; each key's time in ms.
std::vector<double> keystroke(X& x, const Term& t) {
    xdo({"windowfocus", "--sync", std::to_string(t.window)});
    typeLine(t, "clear");
    xdo({"key", "Return"});
    std::this_thread::sleep_for(500ms);
    const KeyCode a = XKeysymToKeycode(x.d, XK_a);
    const KeyCode backspace = XKeysymToKeycode(x.d, XK_BackSpace);
    std::vector<double> times;
    Damage damage = XDamageCreate(x.d, t.window, XDamageReportNonEmpty);
    for (int i = 0; i < 21; ++i) {
        drainDamage(x, damage);
        std::this_thread::sleep_for(120ms); // past any blink or pending frame
        drainDamage(x, damage);
        KeyCode key = i % 2 == 0 ? a : backspace;
        auto start = Clock::now();
        XTestFakeKeyEvent(x.d, key, True, CurrentTime);
        XTestFakeKeyEvent(x.d, key, False, CurrentTime);
        XFlush(x.d);
        if (double ms = untilDamage(x, start); ms >= 0) {
            times.push_back(ms);
        }
    }
    XDamageDestroy(x.d, damage);
    // The last key typed an "a": the prompt is left empty for the next command.
    XTestFakeKeyEvent(x.d, backspace, True, CurrentTime);
    XTestFakeKeyEvent(x.d, backspace, False, CurrentTime);
    XFlush(x.d);
    return times;
}

// The session host started for this run: "term-host" with this run's home.
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::optional<cpu_set_t> cpus;
    bool catOnly = false;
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
        } else {
            args.push_back(arg);
        }
    }
    size_t megabytes = args.size() > 0 ? size_t(std::atol(args[0].c_str())) : 100;
    int rounds = args.size() > 1 ? std::atoi(args[1].c_str()) : 9;
    if (megabytes == 0 || rounds <= 0) {
        std::fprintf(stderr, "error: usage: bench-term-window [--cpus=LIST] [--cat-only] [MB] [rounds]\n");
        return 2;
    }
    // Children inherit the cores, so every side runs on the same ones.
    if (cpus && ::sched_setaffinity(0, sizeof *cpus, &*cpus) != 0) {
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
    struct CatFile {
        std::string what;
        std::string path;
    };
    const std::vector<CatFile> files = {{"dense colours and wide characters", dir + "/colours.txt"},
                                        {"mixed text, mostly plain lines", dir + "/mixed.txt"}};
    std::printf("writing %zu MB of coloured text with wide characters and %zu MB of mixed text...\n",
                megabytes, megabytes);
    std::fflush(stdout);
    writeFile(files[0].path, megabytes);
    {
        std::ofstream out(files[1].path, std::ios::binary);
        std::string text = mixedText(megabytes << 20);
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
            Term t{"xterm", spawn({"/usr/bin/xterm", "-geometry", "100x30", "-fa", kFont, "-fs", "13", "-sl",
                                   "10000", "-bg", "#1e1e1e", "-fg", "#e6e6e6", "-e", "/bin/bash", "--norc"},
                                  log)};
            if (auto xw = findWindow(x, t.pid, kXtermKind, 30s)) {
                t.window = *xw;
                place(t.window);
            }
            xterms.push_back(t);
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
                host > 0 ? cpusOf(host).c_str() : "(not found)", cpusOf(xterms[0].pid).c_str(),
                cpusOf(sts[0].pid).c_str());
    auto print = [](const char* what, const std::vector<double>& v, const std::string& which,
                    const char* peer, const char* measure) {
        Stats s = stats(v);
        std::printf("  %-32s min %.2f  median %.2f  max %.2f\n", what, s.min, s.median, s.max);
        if (v.empty()) {
            welmo::bench::skipped("bench-term-window", which + " beside " + peer,
                                  "no round measured every side");
        } else {
            welmo::bench::result("bench-term-window", which, peer, measure, s.min, s.median, s.max);
        }
    };
    for (const CatFile& file : files) {
        std::printf("\n1. cat of %zu MB of %s until the screen is painted again (ms), %d rounds, load %s\n",
                    megabytes, file.what.c_str(), rounds, loadAverage().c_str());
        std::vector<double> vsXterm, vsSt, vsFaster, cpuVsXterm, cpuVsSt;
        for (int r = 0; r < rounds; ++r) {
            std::map<std::string, CatRun> runs;
            std::vector<Term*> order = {&pane, &xterms[0], &sts[0]};
            std::rotate(order.begin(), order.begin() + (r % 3), order.end());
            for (Term* t : order) {
                runs[t->name] = timeCat(x, *t, file.path);
            }
            const CatRun &p = runs["pane"], &xt = runs["xterm"], &st = runs["st"];
            std::printf(
                "  round %d: pane %.0f ms (%.2f s cpu)  xterm %.0f ms (%.2f s)  st %.0f ms (%.2f s)\n", r + 1,
                p.ms, p.cpuSeconds, xt.ms, xt.cpuSeconds, st.ms, st.cpuSeconds);
            std::fflush(stdout);
            if (p.ms > 0 && xt.ms > 0 && st.ms > 0) {
                vsXterm.push_back(p.ms / xt.ms);
                vsSt.push_back(p.ms / st.ms);
                vsFaster.push_back(p.ms / std::min(xt.ms, st.ms));
            }
            if (p.cpuSeconds > 0 && xt.cpuSeconds > 0 && st.cpuSeconds > 0) {
                cpuVsXterm.push_back(p.cpuSeconds / xt.cpuSeconds);
                cpuVsSt.push_back(p.cpuSeconds / st.cpuSeconds);
            }
        }
        const std::string cat = "cat of " + std::to_string(megabytes) + " MB of " + file.what;
        print("pane / xterm", vsXterm, cat, "xterm", "wall");
        print("pane / st", vsSt, cat, "st", "wall");
        print("pane / faster (target <= 1.0)", vsFaster, cat, "the faster of xterm and st", "wall");
        // The window's process and its session host against the peer's one process.
        print("processor time pane / xterm", cpuVsXterm, cat, "xterm", "processor time");
        print("processor time pane / st (target <= 1.2)", cpuVsSt, cat, "st", "processor time");
        std::printf("  load after: %s\n", loadAverage().c_str());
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

    std::printf("\n3. keystroke to paint (ms, 21 keys a round pressed through XTest, to the first damage)\n");
    std::vector<double> keyPane, keyXterm, keySt, keyVsXterm, keyVsSt;
    auto median = [](const std::vector<double>& v) { return v.empty() ? -1.0 : stats(v).median; };
    for (int r = 0; r < rounds; ++r) {
        auto p = keystroke(x, pane);
        auto xt = keystroke(x, xterms[0]);
        auto st = keystroke(x, sts[0]);
        keyPane.insert(keyPane.end(), p.begin(), p.end());
        keyXterm.insert(keyXterm.end(), xt.begin(), xt.end());
        keySt.insert(keySt.end(), st.begin(), st.end());
        double pm = median(p), xm = median(xt), sm = median(st);
        std::printf("  round %d medians: pane %.2f  xterm %.2f  st %.2f\n", r + 1, pm, xm, sm);
        if (pm > 0 && xm > 0 && sm > 0) {
            keyVsXterm.push_back(pm / xm);
            keyVsSt.push_back(pm / sm);
        }
    }
    for (auto [name, v] :
         {std::pair{"pane", &keyPane}, std::pair{"xterm", &keyXterm}, std::pair{"st", &keySt}}) {
        if (!v->empty()) {
            Stats s = stats(*v);
            std::printf("  %-32s min %.2f  median %.2f  max %.2f ms (%zu keys)\n", name, s.min, s.median,
                        s.max, v->size());
        }
    }
    print("pane / xterm (round medians)", keyVsXterm, "keystroke to paint", "xterm", "wall");
    print("pane / st (round medians)", keyVsSt, "keystroke to paint", "st", "wall");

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
        const double r = double(paneKiB) / double(std::max(1L, kib));
        welmo::bench::result("bench-term-window", "ten terminals of 10,000 lines", peer, "resident memory", r,
                             r, r);
    }

    stopAll();
    return 0;
}
