#pragma once
// The cases of the idle benchmark and one run of a case: the application and top, each in a pid
// namespace of its own, both kept on the same core, over the same stretch.

#include "platform/fake/TempDir.hpp"
#include "tests/app/XServer.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace welmo::app_idle {

enum class View { trayClosed, trayOpen, noTray, noTrayCharts, noTrayDials };

// What fills each side's namespace up to its number of processes: processes that sleep for good,
// or that wake every second (each runs in every sampling cycle), laid out at random or without
// address randomization (as `setarch -R` starts a program, and gdb its debuggee).
enum class Filler { sleeping, waking, wakingFixedLayout };

struct Case {
    View view = View::trayClosed;
    // Every other core of the machine runs a busy loop through the run.
    bool busy = false;
    Filler filler = Filler::sleeping;
    bool operator<(const Case& o) const {
        return std::tie(view, busy, filler) < std::tie(o.view, o.busy, o.filler);
    }
    bool operator==(const Case&) const = default;
};

std::string name(Case c);

struct Round {
    bool fromTicks = false;
    double appShare = 0;
    double topShare = 0;
    // The sampler thread's processor time a sampling cycle, in seconds.
    double samplerCycle = 0;
    double appRSS = 0;
    // In the application's namespace and in top's, and on the whole machine, at the start and at
    // the end of the measured stretch; the machine's load then.
    size_t appProcesses[2] = {};
    size_t topProcesses[2] = {};
    size_t machineProcesses[2] = {};
    std::string load[2];
};

// The sampling cycle, and the name the application gives the thread that samples.
constexpr double kCycleSeconds = 3.0;
constexpr const char* kSamplerThread = "welmo.sampler";

struct Setting {
    std::vector<std::string> env;
    const test_app::XServer* x = nullptr;
    const platform::fake::TempDir* tmp = nullptr;
    int seconds = 30;
    int processes = 150;
    // Where both sides run; the busy loops take every other core.
    int core = -1;
};

// One run of the application in `c` beside top; nothing when it did not come up. `closed` tells a
// round whose panel was no longer open at the end of the stretch.
std::optional<Round> runCase(Case c, const Setting& setting, bool topFirst, bool* closed);

} // namespace welmo::app_idle
