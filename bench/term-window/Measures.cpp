/*
 * Drives a terminal window through xdo commands and XTest key events and times what it shows.
 * `timeCat` types a command and waits for the marker block. `keystroke` times key events against
 * the window's damage. CPU time and context switches are read for the window's process plus every
 * pid in `extra`.
 */
#include "Measures.hpp"

#include "Processes.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace termbench {

using namespace std::chrono_literals;

void typeLine(const Term& t, const std::string& text) {
    xdo({"windowfocus", "--sync", std::to_string(t.window)});
    xdo({"type", "--delay", "8", text});
}

size_t screensShowing(const std::string& folder, const std::string& text) {
    size_t count = 0;
    std::error_code ec;
    // The error_code overload does not throw, so a missing folder counts zero screens.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".screen") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Empty files never count. Since `find("")` is 0, an empty `text` counts every non-empty
        // screen.
        count += !bytes.empty() && bytes.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

namespace {

double terminalCpu(const Term& t) {
    double total = cpuSeconds(t.pid);
    for (pid_t p : t.extra) {
        total += cpuSeconds(p);
    }
    return total;
}

long terminalSwitches(const Term& t) {
    long total = contextSwitches(t.pid);
    for (pid_t p : t.extra) {
        total += contextSwitches(p);
    }
    return total;
}

} // namespace

CatRun timeCat(X& x, const Term& t, const std::string& file) {
    typeLine(t, "clear");
    xdo({"key", "Return"});
    auto quiet = Clock::now();
    // Waits up to 10 s for the previous run's marker to go, so a stale block cannot end the next
    // timing at once.
    while (x.isMarker(t.window) && msSince(quiet) < 10000) {
        std::this_thread::sleep_for(5ms);
    }
    // The line is typed without Enter, so typing is not timed. After `cat` it clears the screen
    // and prints 3000 spaces on a coloured background, the block `isMarker` waits for.
    typeLine(t, "cat " + file + "; clear; printf '\\e[48;5;196m%3000s\\e[0m' ''");
    double cpuBefore = terminalCpu(t);
    long switchesBefore = terminalSwitches(t);
    auto start = Clock::now();
    xdo({"key", "Return"});
    while (!x.isMarker(t.window)) {
        if (msSince(start) > 600000) {
            // After 600 s the run gives up and returns the default, with every field -1.
            return {};
        }
        std::this_thread::sleep_for(2ms);
    }
    CatRun run;
    run.ms = msSince(start);
    run.cpuSeconds = terminalCpu(t) - cpuBefore;
    run.switches = terminalSwitches(t) - switchesBefore;
    return run;
}

std::vector<double> keystroke(X& x, const Term& t) {
    xdo({"windowfocus", "--sync", std::to_string(t.window)});
    typeLine(t, "clear");
    xdo({"key", "Return"});
    std::this_thread::sleep_for(500ms);
    const KeyCode a = XKeysymToKeycode(x.d, XK_a);
    const KeyCode backspace = XKeysymToKeycode(x.d, XK_BackSpace);
    std::vector<double> times;
    Damage damage = XDamageCreate(x.d, t.window, XDamageReportNonEmpty);
    // Even `i` types an "a" and odd `i` a BackSpace, so 11 "a"s and 10 BackSpaces.
    for (int i = 0; i < 21; ++i) {
        // Draining before and after the pause drops damage from the previous key, a blink or a
        // pending frame, so only this key's damage is timed.
        drainDamage(x, damage);
        std::this_thread::sleep_for(120ms); // past any blink or pending frame
        drainDamage(x, damage);
        KeyCode key = i % 2 == 0 ? a : backspace;
        auto start = Clock::now();
        XTestFakeKeyEvent(x.d, key, True, CurrentTime);
        XTestFakeKeyEvent(x.d, key, False, CurrentTime);
        XFlush(x.d);
        // A negative result means no damage was seen, and that key is left out.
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

} // namespace termbench
