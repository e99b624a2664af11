#pragma once
// The environment the application runs in during a test: a home, data and configuration folders of
// the test's own, and the programs under test.

#include "platform/fake/TempDir.hpp"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace welmo::test_app {

inline std::vector<std::string> environmentIn(const platform::fake::TempDir& tmp) {
    ::mkdir((tmp / "run").c_str(), 0700);
    return {"PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + tmp / "home",
            "XDG_DATA_HOME=" + tmp / "data",
            "XDG_CONFIG_HOME=" + tmp / "config",
            "XDG_CACHE_HOME=" + tmp / "cache",
            "XDG_RUNTIME_DIR=" + tmp / "run",
            "LANG=C.UTF-8"};
}

inline std::vector<std::string> with(std::vector<std::string> env, std::vector<std::string> more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

} // namespace welmo::test_app
