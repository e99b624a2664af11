#pragma once
// systemd's own reading of a unit file (verify, security), for the tests of the units we ship.

#include "core/common/ChildProcess.hpp"

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace welmo::test_common {

// systemd-analyze where it is installed, else null.
inline const char* systemdAnalyzer() {
    for (const char* path : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

inline ChildResult systemdAnalyze(const std::vector<std::string>& arguments) {
    ChildSpec spec{systemdAnalyzer(), arguments};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(120);
    return runChild(spec);
}

} // namespace welmo::test_common
