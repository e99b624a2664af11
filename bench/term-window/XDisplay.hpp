#pragma once
// The bench's own connection to the display: the windows it shows, one pixel of a window, and
// the damage a window reports.

#include "Windows.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <chrono>
#include <optional>
#include <vector>

namespace termbench {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t);

struct X {
    Display* d = nullptr;
    int damageEvent = 0;
    int damageError = 0;

    // The colour of one pixel of the window.
    unsigned long pixel(Window w, int x, int y);
    // A pixel halfway down the window's left edge, inside the grid of every terminal (the
    // application's window has its menu bar, and a tab bar with several tabs, atop the grid), is
    // the solid red block the bench prints.
    bool isMarker(Window w);
};

// Errors of windows that went meanwhile are no fault of the bench.
int ignoreErrors(Display*, XErrorEvent*);

// Every top-level window with what the bench asks of it (no window manager reparents them).
std::vector<WindowFacts> allWindows(X& x);

// The first window of the terminal's own process and class, once it shows.
std::optional<Window> findWindow(X& x, pid_t pid, const TerminalKind& kind, std::chrono::seconds limit);

// Drops every event queued so far and what damage the window had collected.
void drainDamage(X& x, Damage damage);

// Waits for the first damage report after `start`; its time in ms, or -1 after 2 s.
double untilDamage(X& x, Clock::time_point start);

} // namespace termbench
