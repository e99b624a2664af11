/*
 * Finds a process's mapped windows through xdotool, and clicks the middle of a window using the
 * geometry that xdotool reports.
 */
#include "bench/app-idle/Windows.hpp"

#include "platform/Files.hpp"

#include <cstdlib>
#include <map>
#include <sstream>

namespace welmo::app_idle {

std::optional<std::set<std::string>> mappedWindows(const test_app::XServer& x, pid_t pid) {
    // --all: without it xdotool takes any one condition, and the empty name matches every window.
    auto found = x.xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), ""});
    if (!found) {
        // xdotool ends with 1 when nothing matched.
        if (!platform::pathExists(test_app::kXdotool)) {
            // Nothing is returned only when xdotool is missing; any other failure counts as no
            // matching window.
            return std::nullopt;
        }
        return std::set<std::string>{};
    }
    std::set<std::string> out;
    std::istringstream in(*found);
    // xdotool prints the window ids separated by whitespace.
    for (std::string w; in >> w;) {
        out.insert(w);
    }
    return out;
}

bool clickOn(const test_app::XServer& x, const std::string& window) {
    auto shell = x.xdotool({"getwindowgeometry", "--shell", window});
    if (!shell) {
        return false;
    }
    std::map<std::string, int> g;
    std::istringstream in(*shell);
    for (std::string line; std::getline(in, line);) {
        if (auto eq = line.find('='); eq != std::string::npos) {
            // --shell prints KEY=value lines; X=100, Y=50, WIDTH=40, HEIGHT=20 gives a click at
            // (120, 60).
            g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
    }
    // A missing WIDTH or HEIGHT reads as 0 through operator[] and is rejected.
    if (!g.count("X") || !g.count("Y") || g["WIDTH"] <= 0 || g["HEIGHT"] <= 0) {
        return false;
    }
    return x.click(g["X"] + g["WIDTH"] / 2, g["Y"] + g["HEIGHT"] / 2);
}

} // namespace welmo::app_idle
