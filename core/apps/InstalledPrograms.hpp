#pragma once
// The programs installed for the owner, one Uninstall::App each, and the typed-name lookup.

#include "core/apps/UninstallRecords.hpp"
#include "core/monitor/ProcessRecords.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace welmo::Uninstall {

// "/Applications" and "~/Applications", in that order; "~" stands for the home folder.
const std::vector<std::string>& applicationFolders();

// Size limits of one measurement, in seconds, as the callers pass them.
inline constexpr double kListingSizeLimit = 20;
inline constexpr double kWindowSizeLimit = 30;
inline constexpr double kRunSizeLimit = 60;

// The bundles of the folders and of their direct sub-folders, protected programs left out, and the
// owner's desktop applications (desktopAppInfo), in the order of sortApps. Never fails: what
// cannot be read is missing.
std::vector<App> installedApps(bool measureSizes, const std::string& home,
                               const std::vector<std::string>& folders, double sizeLimit);
// One bundle; nothing for a protected program.
std::optional<App> appInfo(const std::string& bundlePath, const std::set<std::string>& running);
// The application a desktop entry names at `path`, when it is the owner's to remove: below the home
// folder, reached through no link, owned by the owner, no shared folder and no bundle. A system
// package's program is not, since only the package manager removes it.
std::optional<App> desktopAppInfo(const std::string& path, const std::string& home,
                                  const std::set<std::string>& running);
// The metadata index is absent here: always nothing.
std::optional<Date> lastUsedDate(const std::string& bundlePath);
// Applications with a process of the current user: ".app" bundles, and the applications the
// desktop entries name (ProcessTable::application). Only those the read of the table could name: a
// read cut short may leave some out, which runs() and runningPids() still find.
std::set<std::string> runningAppPaths();
// Process ids of the current user's processes running from the application, ascending.
std::vector<int32_t> runningPids(const std::string& bundlePath);
// A process of the current user runs from the application.
bool runs(const std::string& appPath);
// Sizes through du, in parallel; a failed measurement leaves `bytes` absent, also over an old size.
void measureSizes(std::vector<App>& apps, double limit);
// Sizes of the paths at the chosen indexes (bytes, absent when not measured), in parallel.
std::vector<std::optional<int64_t>> measurePaths(const std::vector<std::string>& paths,
                                                 const std::vector<size_t>& chosen, double limit);
// One program by full path, identifier, name or folder name; nothing for no match or several.
std::optional<App> findApp(const std::string& typed, const std::vector<App>& apps);

void sortApps(std::vector<App>& apps);
// Plain text order: by the Unicode scalar values of the canonically composed texts.
bool plainLess(const std::string& a, const std::string& b);
void sortLeftovers(std::vector<Leftover>& leftovers);

// The process table the running tests read; tests hand in their own.
using ProcessTableSource = std::function<std::map<int32_t, ProcessReading>()>;
void setProcessTableSource(ProcessTableSource source);

} // namespace welmo::Uninstall
