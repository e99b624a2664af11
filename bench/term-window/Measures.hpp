#pragma once
// What the bench measures on one terminal: the time and processor time of a `cat` until the
// screen is painted again, and the time from a key to the first damage of the window.

#include "XDisplay.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace termbench {

struct Term {
    std::string name;
    pid_t pid = -1;
    Window window = 0;
    std::vector<pid_t> extra; // the session host of the window
};

void typeLine(const Term& t, const std::string& text);

// How many of the session host's saved screens in `folder` hold `text` (any screen for "").
size_t screensShowing(const std::string& folder, const std::string& text);

struct CatRun {
    double ms = -1;
    double cpuSeconds = -1;
    // Times the terminal's threads gave up or lost their processor meanwhile: each hand-off of
    // the output from one of its threads to another, or to the display, is one at least.
    long switches = -1;
};

// Enter on a command that prints the file and then a solid red block; the time until the block
// shows on the window, and the processor time and switches of the terminal's own processes (the
// window's process and its session host; not the shell or cat, which are the same work on every
// side) meanwhile.
CatRun timeCat(X& x, const Term& t, const std::string& file);

// From pressing one key (XTest, from this process: no helper program is timed) to the first
// damage of the window, 21 keys alternating "a" and BackSpace; each key's time in ms.
std::vector<double> keystroke(X& x, const Term& t);

} // namespace termbench
