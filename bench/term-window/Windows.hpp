#pragma once
// Which of the display's windows belong to one terminal: the bench types into them and counts
// their process's memory, so a window of another program must never be taken for one of them.

#include <string>
#include <string_view>
#include <vector>

namespace termbench {

// What the X server tells of a top-level window.
struct WindowFacts {
    unsigned long id = 0;
    long pid = -1;        // _NET_WM_PID; -1 when the window gives none
    std::string resClass; // the class half of WM_CLASS
    std::string name;
    bool viewable = false;
    // The first of _NET_WM_WINDOW_TYPE is a normal window's, or the window names no type: a
    // notice floating beside the terminals lists "normal" only as its fallback.
    bool normal = true;
};

struct TerminalKind {
    std::string_view resClass;
    // Other windows of the same program (the application's own main window) start with this.
    std::string_view skipName = {};
};

// The viewable normal windows of process `pid` with the kind's class, in the order given, leaving
// out those named as the kind's other windows.
inline std::vector<unsigned long> terminalWindows(const std::vector<WindowFacts>& windows, long pid,
                                                  const TerminalKind& kind) {
    std::vector<unsigned long> found;
    for (const auto& w : windows) {
        bool skipped = !kind.skipName.empty() &&
                       std::string_view(w.name).substr(0, kind.skipName.size()) == kind.skipName;
        if (w.viewable && w.normal && pid > 0 && w.pid == pid && w.resClass == kind.resClass && !skipped) {
            found.push_back(w.id);
        }
    }
    return found;
}

} // namespace termbench
