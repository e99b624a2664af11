#pragma once
// What the cleanup asks of the uninstaller: the installed programs, which a test may hand in.

#include "core/apps/InstalledPrograms.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::Uninstall {

// (measure sizes, home folder, folders to search with "~" for the home folder, size limit in s)
using InstalledAppsSource =
    std::function<std::vector<App>(bool, const std::string&, const std::vector<std::string>&, double)>;

// A listing that installedApps answers with instead of the folders; nothing restores the folders.
void setInstalledAppsSource(InstalledAppsSource source);
InstalledAppsSource installedAppsSource();

} // namespace welmo::Uninstall
