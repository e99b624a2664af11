#pragma once
// What the cleanup asks of the uninstaller: the installed programs and moving one to the Trash.
// The uninstaller supplies the listing; until it does, no program is found.

#include "core/apps/UninstallRecords.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::Uninstall {

// (measure sizes, home folder, folders to search with "~" for the home folder, size limit in s)
using InstalledAppsSource =
    std::function<std::vector<App>(bool, const std::string&, const std::vector<std::string>&, double)>;

// One App per ".app" bundle in the folders and one level of their sub-folders; never fails.
std::vector<App> installedApps(bool measureSizes, const std::string& home,
                               const std::vector<std::string>& folders, double sizeLimit);
void setInstalledAppsSource(InstalledAppsSource source);

// Nothing when the bundle went to the Trash, else why not.
std::optional<std::string> moveToTrash(const std::string& path);

} // namespace welmo::Uninstall
