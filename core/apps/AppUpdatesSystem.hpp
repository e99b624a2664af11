#pragma once
// The Mac the update check judges programs for. This machine is no Mac: the system version is a
// configured constant, never the running kernel's version.

#include <string>

namespace welmo::AppUpdates {

struct SystemVersion {
    // Spelled out: <sys/sysmacros.h> defines `major` and `minor` as macros.
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    bool operator==(const SystemVersion&) const = default;
};

// The macOS version programs' minimum systems are measured against.
inline constexpr SystemVersion kConfiguredSystemVersion{15, 0, 0};

// "14.5.0": the three numbers in decimal joined by full stops.
std::string systemVersionText(SystemVersion version);

} // namespace welmo::AppUpdates
