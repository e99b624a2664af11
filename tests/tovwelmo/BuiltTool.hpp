#pragma once
// Where the tests of the companion tool find the built tool.

#include "platform/Files.hpp"

#include <string>
#include <unistd.h>

namespace welmo::testing_tovwelmo {

// The tool sits beside the test programs in the build tree.
inline std::string toolPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? size_t(n) : 0);
    return platform::parentPath(platform::parentPath(self)) + "/tools/tovwelmo/tovwelmo";
}

} // namespace welmo::testing_tovwelmo
