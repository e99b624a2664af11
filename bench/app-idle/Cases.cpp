#include "bench/app-idle/Cases.hpp"

#include "bench/BenchChildren.hpp"
#include "bench/BusyCores.hpp"
#include "bench/app-idle/Measure.hpp"
#include "bench/app-idle/Namespaced.hpp"
#include "bench/app-idle/Windows.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace welmo::app_idle {

std::string name(Case c) {
    std::string out;
    switch (c.view) {
    case View::trayClosed:
        out = "tray, panel closed";
        break;
    case View::trayOpen:
        out = "tray, panel open";
        break;
    case View::noTray:
        out = "no tray, panel a window";
        break;
    case View::noTrayCharts:
        out = "no tray, panel on charts";
        break;
    case View::noTrayDials:
        out = "no tray, panel on dials";
        break;
    }
    if (c.busy) {
        out += ", other cores busy";
    }
    if (c.filler == Filler::waking) {
        out += ", the others wake every second";
    } else if (c.filler == Filler::wakingFixedLayout) {
        out += ", the others wake every second, laid out fixed";
    }
    return out;
}

namespace {

// The click on the tray item that brings the panel up: the panel's window, or nothing.
std::optional<std::string> openPanel(const test_app::XServer& x, const Namespaced& app) {
    // Up with its tray item first, so the panel is the window that comes after.
    std::set<std::string> before;
    if (!waitUntil([&] {
            before = mappedWindows(x, app.innerPid()).value_or(std::set<std::string>{});
            return !before.empty();
        })) {
        std::fprintf(stderr, "bench-app-idle: the application showed no tray item\n");
        return std::nullopt;
    }
    // On a busy machine the tray may not have placed the item yet when it first shows, and the
    // click cannot find where it is: it is tried again until it goes through.
    if (!waitUntil([&] { return clickOn(x, *before.begin()); })) {
        std::fprintf(stderr, "bench-app-idle: could not click on the tray item\n");
        return std::nullopt;
    }
    std::string panel;
    if (!waitUntil([&] {
            for (const auto& w : mappedWindows(x, app.innerPid()).value_or(std::set<std::string>{})) {
                if (!before.count(w)) {
                    panel = w;
                }
            }
            return !panel.empty();
        })) {
        std::fprintf(stderr, "bench-app-idle: the panel did not come up after a click on the tray item\n");
        return std::nullopt;
    }
    return panel;
}

} // namespace

std::optional<Round> runCase(Case c, const Setting& setting, bool topFirst, bool* closed) {
    // A store and a runtime folder of the run's own: every run starts as the first instance.
    static int runs = 0;
    const std::string root = *setting.tmp / ("run-" + std::to_string(++runs));
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/run").c_str(), 0700);
    std::vector<std::string> env = setting.env;
    env.insert(env.end(),
               {"HOME=" + root, "XDG_DATA_HOME=" + root + "/data", "XDG_CONFIG_HOME=" + root + "/config",
                "XDG_CACHE_HOME=" + root + "/cache", "XDG_RUNTIME_DIR=" + root + "/run"});
    // The load page in the meter style of the case.
    const char* style = c.view == View::noTrayCharts  ? "charts"
                        : c.view == View::noTrayDials ? "dials"
                                                      : "bars";
    ::mkdir((root + "/config").c_str(), 0700);
    ::mkdir((root + "/config/TovikWelmo").c_str(), 0700);
    // lowDiskGB: a nearly full disk would keep the low-disk notice up, refreshed at every sample.
    std::ofstream(root + "/config/TovikWelmo/TovikWelmo.conf")
        << "[General]\nmenuPage=0\nlowDiskGB=1\nmeterStyle=" << style << "\n";
    const bool tray = c.view == View::trayClosed || c.view == View::trayOpen;
    if (tray) {
        env.push_back("DISPLAY=" + setting.x->display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    } else {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    // From before the application starts to the end of the stretch, as a build runs beside it.
    std::optional<bench::BusyLoops> busy;
    if (c.busy) {
        busy.emplace(bench::coresBut(setting.core));
    }
    const std::vector<std::string> topCommand{"/usr/bin/top", "-d", "3", "-b"};
    // top's own start-up (its first full pass) is over before the stretch begins either way.
    std::unique_ptr<Namespaced> top;
    if (topFirst) {
        top = std::make_unique<Namespaced>(topCommand, env, setting.processes, c.filler, setting.core,
                                           root + "/top");
    }
    Namespaced app({TOVIK_WELMO}, env, setting.processes, c.filler, setting.core, root + "/app");
    const std::string statusFile = root + "/data/TovikWelmo/status.json";
    // Start-up (the first sample and the store folder) is not what an idle minute costs.
    if (!app.started() || !waitUntil([&] { return inodeOf(statusFile) != 0; })) {
        std::fprintf(stderr, "bench-app-idle: the application did not start: %s\n", app.errors().c_str());
        return std::nullopt;
    }
    // The panel's window, once the click on the tray item brought it up.
    std::string panel;
    if (c.view == View::trayOpen) {
        auto opened = openPanel(*setting.x, app);
        if (!opened) {
            return std::nullopt;
        }
        panel = *opened;
    }
    // What start-up and opening leave (the first tray drawing, the panel's first layout and the
    // answers it asks for) is over once two more cycles have passed.
    if (!cyclesPass(statusFile, 2)) {
        std::fprintf(stderr, "bench-app-idle: the application stopped sampling: %s\n", app.errors().c_str());
        return std::nullopt;
    }
    if (!top) {
        top = std::make_unique<Namespaced>(topCommand, env, setting.processes, c.filler, setting.core,
                                           root + "/top");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!top->started()) {
        std::fprintf(stderr, "bench-app-idle: top did not start: %s\n", top->errors().c_str());
        return std::nullopt;
    }
    RunTime appTime(app.pid());
    RunTime topTime(top->pid());
    auto appStart = residentMB(app.pid());
    if (!appStart || !residentMB(top->pid())) {
        return std::nullopt;
    }
    Round r;
    auto census = [&](int at) {
        r.appProcesses[at] = app.processes();
        r.topProcesses[at] = top->processes();
        r.machineProcesses[at] = bench::processCount();
        r.load[at] = machineLoad();
    };
    census(0);
    appTime.start();
    topTime.start();
    auto begin = Clock::now();
    r.appRSS = *appStart;
    // Looked at four times a second, so a thread that ends loses little of its time.
    for (auto end = begin + std::chrono::seconds(setting.seconds); Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        appTime.look();
        topTime.look();
        if (auto rss = residentMB(app.pid())) {
            r.appRSS = std::max(r.appRSS, *rss);
        }
    }
    double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    census(1);
    // A panel that closed itself would cost little: such a round measured something else.
    if (c.view == View::trayOpen &&
        !mappedWindows(*setting.x, app.innerPid()).value_or(std::set<std::string>{}).count(panel)) {
        *closed = true;
        return std::nullopt;
    }
    r.appShare = appTime.seconds() / wall;
    r.topShare = topTime.seconds() / wall;
    r.samplerCycle = appTime.seconds(kSamplerThread) / wall * kCycleSeconds;
    r.fromTicks = appTime.fromTicks() || topTime.fromTicks();
    return r;
}

} // namespace welmo::app_idle
