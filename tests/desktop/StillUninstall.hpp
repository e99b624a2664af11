// Uninstall services that never reach the machine: the window opens on an empty list and stays so.
#pragma once

#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"

namespace welmo::test_desktop {

inline UninstallServices stillUninstall() {
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.loadFailures = [] { return std::vector<Uninstall::Failure>{}; };
    s.saveFailures = [](const std::vector<Uninstall::Failure>&) {};
    s.retryable = [](const Uninstall::Failure&) { return true; };
    return s;
}

} // namespace welmo::test_desktop
