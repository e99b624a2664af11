#pragma once
// The cleanup engine: what may be cleaned (fixed targets and finders of old things), how big it
// is (the preview), and carrying out the owner's choice (the run). It only ever removes what a
// fresh preview offers, under the path guard, through the platform's one remover.

#include "core/common/Date.hpp"
#include "core/disk/CleanupItem.hpp"
#include "core/monitor/WelmoConfig.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace welmo::Cleanup {

// ---- targets and records

// A kind of regenerable data and where it lives ("~" is the home folder).
struct Target {
    std::string id;
    std::string title;
    std::string titleRu;
    std::vector<std::string> folders;
    Removal removal = Removal::contents;
    std::string after;
    std::string afterRu;
    bool recommended = true;
    std::set<std::string> busy; // while one of these runs the item is offered as skipped
};

const std::vector<Target>& targets();
const std::set<std::string>& buildProcesses();
const std::set<std::string>& simulatorProcesses();
const std::vector<std::string>& targetIDs();
const std::vector<std::string>& extraIDs();
const std::vector<std::string>& userFolders();
// The finders of old things, by the modification walk.
const std::vector<Target>& oldThingTargets();
// The Russian title of the target whose English title the action log keeps, if one has it.
std::optional<std::string> titleRuOf(const std::string& title);

// A leading "~" becomes the home folder; anything else stays as it is.
std::string expand(const std::string& path);
std::string expand(const std::string& path, const std::string& home);

// The item of a target with the found paths, unmeasured; skipped while one of its busy names runs
// (the first in text order is named).
Item makeItem(const Target& target, std::vector<std::string> paths, const std::set<std::string>& running);
// The short names of every running process.
std::set<std::string> runningNames();

// ---- helpers

// True when the path may ever be offered or removed: standardised, it lies below the home folder
// by more than two characters and no component of it is a symbolic link.
bool isSafePath(const std::string& path);
// The standardised path when the guard lets it pass; removals use this spelling, never another.
std::optional<std::string> guardedPath(const std::string& path);

// Runs a program (no search along PATH) within the command limit, draining its output. Nothing
// when it exited with 0, else one error line. `output` gets the output whenever the program exited.
std::optional<std::string> runCommand(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string* output,
                                      const std::map<std::string, std::string>& extraEnvironment);
// 120 s unless a test set less.
double commandLimit();
void setCommandLimit(double seconds);

// Executable paths of this user's running processes.
std::vector<std::string> runningPaths();
// One of the running programs lies in the path: equals it or lies below it.
bool runningIn(const std::vector<std::string>& runningPaths, const std::string& path);

using Version = std::vector<int64_t>;
// The first run of two to four dot-separated digit groups not following a digit or a comma.
std::optional<Version> versionNumbers(std::string_view text);
bool isNewerVersion(const Version& a, const Version& b);

// Where the outside programs are; tests point them at fakes.
struct Programs {
    std::string xcrun = "/usr/bin/xcrun";
    std::vector<std::string> brew{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"};
};
Programs programs();
void setPrograms(Programs programs);

// $TMPDIR when set, else "/tmp" (not resolved).
std::string temporaryFolder();

// ---- preview

const std::vector<std::string>& defaultProjectRoots();
const std::vector<std::string>& installerExtensions();

// The sorted preview: targets, finders and old things, measured, small items dropped.
std::vector<Item> items(const std::optional<std::vector<std::string>>& projectRoots, bool userFoldersAllowed,
                        double limit);
std::vector<Item> itemsForConfig(const WelmoConfig& config, bool userFoldersAllowed, double limit);

bool isInUserFolder(const std::string& expandedPath);
std::vector<std::string> unavailableSimulators();
// Without the ones a running program is, and without an AppImage run within the day: it is the
// program itself, not what installs it.
std::vector<std::string> oldInstallers(Date now, const std::vector<std::string>& runningPaths);
std::vector<std::string> projectBuildFolders(const std::vector<std::string>& roots, Date now);
// The later of the folder's own modification date and its direct entries'.
Date latestChange(const std::string& folder);
void measure(std::vector<Item>& items, double limit);
void sortBySize(std::vector<Item>& items);

// ---- old things

std::vector<Item> oldThings(const std::set<std::string>& runningNames,
                            const std::vector<std::string>& runningPaths, bool userFoldersAllowed, Date now);
std::vector<std::string> oldTempFiles(Date now, const std::vector<std::string>& runningPaths);
std::vector<std::string> oldLogs(Date now);
std::vector<std::string> partialDownloads(Date now);
Date newestModification(const std::string& path, int depth);
std::optional<std::string> partialDownloadPath(const std::string& name, const std::string& folder, Date now);

// For the four ids the run does not remove by paths, removes the item and gives its error lines;
// nothing for every other id.
std::optional<std::vector<std::string>> specialRemoval(const Item& item);
const std::set<std::string>& specialRemovalIDs();

struct Runtime {
    std::string id;
    std::string label; // display name, version, " · ", id
    int64_t bytes = 0;
    bool operator==(const Runtime&) const = default;
};
std::vector<Runtime> oldSimulatorRuntimes(Date now);
std::vector<std::string> oldToolVersions(const std::vector<std::string>& runningPaths);
void findToolVersions(const std::string& folder, int depth, std::vector<std::string>& found,
                      const std::vector<std::string>& runningPaths);

struct BrewDryRun {
    std::vector<std::string> paths;
    int64_t bytes = 0;
};
std::optional<std::string> brewPath();
std::optional<BrewDryRun> brewDryRun();
// The dry run's output read: nothing when it names no path.
std::optional<BrewDryRun> readBrewDryRun(std::string_view output);

std::vector<std::string> oldAppVersions(bool userFoldersAllowed,
                                        const std::vector<std::string>& runningPaths);
std::vector<std::string> oldDeviceSupport();

// ---- run

// Free bytes of the volume holding "/", nothing when they cannot be read.
std::optional<int64_t> freeSpace();
void setFreeSpaceSource(std::function<std::optional<int64_t>()> source);

// The action-log detail of one item.
std::string logDetail(const Item& item, size_t errorCount, const std::string& note);

// Builds the preview again and removes the chosen items that it offers.
Result run(const std::vector<std::string>& ids, const std::string& actor, const std::string& note,
           const WelmoConfig& config, bool log);

} // namespace welmo::Cleanup
