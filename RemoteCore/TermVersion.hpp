#pragma once
// The running program's version text, "<short version> (<build>)", as the session host announces
// it in "welcome" and as a newer application compares it.

#include <optional>
#include <string>

namespace welmo {

// The two version values of the running build; either may be missing.
struct BundleVersions {
    std::optional<std::string> shortVersion; // "2.0"
    std::optional<std::string> build;        // "49"
};

BundleVersions mainBundleVersions();

// "?" stands for a missing value: "? (?)" without any.
std::string termVersionString(const BundleVersions& versions);
std::string termVersionString();

} // namespace welmo
