#pragma once
// What kind of location a path is and what the owner may do with it: the vocabulary of the
// disk-usage advice, growth lists and the compact disk summary.

#include "core/disk/DiskUsage.hpp"

#include <string>

namespace welmo::DiskUsage {

inline constexpr const char* kStorageSettings = "x-apple.systempreferences:com.apple.settings.Storage";
inline constexpr const char* kAppleAccountSettings =
    "x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings";

// Never fails: the last rule takes every path. Reads the file system only for an application
// bundle's identifier. `home` is the home folder without a trailing slash.
Kind kind(const std::string& path, const std::string& home);
// The same classification under the name the windows use.
inline Kind kindForPath(const std::string& path, const std::string& home) {
    return kind(path, home);
}

// The two generic labels that make the advice and growth rules look deeper.
inline constexpr const char* kYourFiles = "Your files";
inline constexpr const char* kAccountData = "Settings and system data of your account";

} // namespace welmo::DiskUsage
