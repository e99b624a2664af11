// A self-updater that never checks on its own: for views that only show what it holds.
#pragma once

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"

namespace welmo::test_maintenance {

inline SelfUpdaterServices stillUpdater() {
    SelfUpdaterServices s;
    s.now = [] { return Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.version = [] { return AppVersion{"2.0", "200"}; };
    s.bundlePath = [] { return std::string("/opt/tovik-welmo"); };
    return s;
}

} // namespace welmo::test_maintenance
