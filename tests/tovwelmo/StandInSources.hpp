#pragma once
// Sources for the companion tool's request operations that answer at once: a status of the given
// level, the application running, no program found, no agent, a still clock.

#include "tools/tovwelmo/Commands.hpp"

#include <functional>
#include <string>

namespace welmo::testing_tovwelmo {

inline tovwelmo::Sources standInSources(std::string folder, std::function<LoadLevel()> level) {
    tovwelmo::Sources sources;
    sources.snapshot = [level] {
        WelmoSnapshot s;
        s.assessment.level = level();
        return std::optional(s);
    };
    sources.appRunning = [] { return true; };
    sources.findApp = [](const std::string&) { return std::optional<Uninstall::App>(); };
    sources.myAgent = [] { return std::optional<int32_t>(); };
    sources.config = [] { return WelmoConfig::defaults(); };
    sources.currentDirectory = [folder] { return folder; };
    sources.clock = [] { return 0.0; };
    sources.sleep = [](double) {};
    return sources;
}

} // namespace welmo::testing_tovwelmo
