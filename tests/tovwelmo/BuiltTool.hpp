#pragma once
// Where the tests of the companion tool find the built tool.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace welmo::testing_tovwelmo {

// The tool sits beside the test programs in the build tree.
inline std::string toolPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? size_t(n) : 0);
    return platform::parentPath(platform::parentPath(self)) + "/tools/tovwelmo/tovwelmo";
}

// The tool run as its users run it, with its home and its store's data folder ("data") in `home`.
inline ChildResult runTool(const std::string& home, std::vector<std::string> args,
                           std::optional<std::string> input = std::nullopt) {
    ChildSpec spec{toolPath(), std::move(args)};
    spec.environment =
        std::vector<std::string>{"XDG_DATA_HOME=" + home + "/data", "HOME=" + home, "PATH=/usr/bin:/bin"};
    spec.input = std::move(input);
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(20);
    return runChild(spec);
}

} // namespace welmo::testing_tovwelmo
