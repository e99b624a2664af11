#pragma once
// welmo-label run on one window's pictures under a check, and the lines it says about them.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace welmo::test_label {

// The lines welmo-label wrote for the view's pictures under the options asked for, which start
// with one of the given words; `environment` adds to or replaces the tool's environment (another display).
inline std::vector<std::string> findings(const std::string& view, const std::vector<std::string>& check,
                                         const std::vector<std::string>& words,
                                         const std::vector<std::string>& environment = {}) {
    platform::fake::TempDir tmp;
    ::mkdir((tmp / "run").c_str(), 0700);
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {view, tmp / "pictures"};
    spec.arguments.insert(spec.arguments.end(), check.begin(), check.end());
    spec.environment =
        std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp / "home",
                                 "XDG_CONFIG_HOME=" + tmp / "config", "XDG_DATA_HOME=" + tmp / "data",
                                 "XDG_RUNTIME_DIR=" + tmp / "run",    "LANG=C.UTF-8",
                                 "QT_QPA_PLATFORM=offscreen"};
    // Under the sanitizers the tool runs as the test programs do, with the suite's options: its leak
    // suppressions for the system's libraries among them.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            spec.environment->push_back(std::string(name) + "=" + value);
        }
    }
    for (const auto& entry : environment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        auto& env = *spec.environment;
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                  env.end());
        env.push_back(entry);
    }
    spec.captureError = true;
    spec.timeout = std::chrono::minutes(5);
    auto r = runChild(spec);
    EXPECT_TRUE(r.succeeded()) << view << ": " << r.error;
    std::vector<std::string> cut;
    std::istringstream lines(r.error);
    for (std::string line; std::getline(lines, line);) {
        for (const auto& word : words) {
            if (line.rfind(word + ": ", 0) == 0) {
                cut.push_back(line);
            }
        }
    }
    return cut;
}

inline std::vector<std::string> findings(const std::string& view, const std::vector<std::string>& check,
                                         const std::string& word,
                                         const std::vector<std::string>& environment = {}) {
    return findings(view, check, std::vector<std::string>{word}, environment);
}

inline std::string listed(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    return all;
}

} // namespace welmo::test_label
