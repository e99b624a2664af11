// Superseded copies found by their version numbers: older copies of installed applications and the
// device symbols of old iOS, watchOS, tvOS and visionOS versions.

#include "core/apps/InstalledApps.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/disk/CleanupFiles.hpp"
#include "core/disk/CleanupRemovals.hpp"
#include "core/disk/DiskScan.hpp"
#include "platform/Files.hpp"

#include <algorithm>

namespace welmo::Cleanup {

namespace {

constexpr double kAppListLimit = 20.0;
// How many distinct major.minor lines of device symbols stay in each platform folder.
constexpr size_t kVersionsKept = 2;

// Keeps the first two numbers of a version: 17.4.1 gives 17.4, and a one-number version stays
// whole.
Version majorMinor(const Version& v) {
    return Version(v.begin(), v.begin() + std::min<size_t>(v.size(), 2));
}

// A missing or unparsable version becomes the empty version.
Version appVersion(const Uninstall::App& app) {
    return app.version ? versionNumbers(*app.version).value_or(Version{}) : Version{};
}

bool endsWithApp(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".app") == 0;
}

} // namespace

// Copies are grouped by bundle identifier in the order first met. Apps without an identifier, and
// identifiers with a single copy, are never offered.
std::vector<std::string> oldAppVersions(bool userFoldersAllowed, const std::vector<std::string>& running) {
    std::vector<std::string> folders{"/Applications", "~/Applications"};
    if (userFoldersAllowed) {
        folders.insert(folders.end(), {"~/Downloads", "~/Desktop"});
    }
    auto apps = Uninstall::installedApps(false, DiskUsage::homePath(), folders, kAppListLimit);
    std::vector<std::string> order; // bundle ids as first met
    std::map<std::string, std::vector<const Uninstall::App*>> groups;
    for (const auto& app : apps) {
        if (!app.bundleID) {
            continue;
        }
        if (!groups.count(*app.bundleID)) {
            order.push_back(*app.bundleID);
        }
        groups[*app.bundleID].push_back(&app);
    }
    std::vector<std::string> out;
    for (const auto& id : order) {
        const auto& group = groups[id];
        if (group.size() < 2) {
            continue;
        }
        // The newest starts as the first copy, and only a strictly newer version replaces it, so
        // among equal versions the first one met wins.
        const Uninstall::App* newest = group.front();
        for (const auto* app : group) {
            if (isNewerVersion(appVersion(*app), appVersion(*newest))) {
                newest = app;
            }
        }
        // These copies stay: the newest itself, any copy running by its own flag or by the running
        // paths, and any copy with the newest's version. For example, copies at 1.0, 2.0 and 2.0
        // offer only the 1.0 one.
        for (const auto* app : group) {
            if (app->path == newest->path || app->running || appVersion(*app) == appVersion(*newest) ||
                runningIn(running, app->path)) {
                continue;
            }
            out.push_back(app->path);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> oldDeviceSupport() {
    std::vector<std::string> out;
    for (const char* platform : {"iOS", "watchOS", "tvOS", "visionOS"}) {
        std::string folder = expand(std::string("~/Library/Developer/Xcode/") + platform + " DeviceSupport");
        if (!files::isFolder(folder) || !isSafePath(folder)) {
            continue;
        }
        auto names = platform::folderEntries(folder);
        if (!names) {
            continue;
        }
        std::vector<std::pair<std::string, Version>> entries;
        // Names that do not parse as versions are never offered.
        for (const auto& name : *names) {
            if (auto v = versionNumbers(name)) {
                entries.emplace_back(folder + "/" + name, *v);
            }
        }
        std::vector<Version> sorted;
        for (const auto& e : entries) {
            sorted.push_back(e.second);
        }
        std::sort(sorted.begin(), sorted.end());
        std::vector<Version> chosen;
        // Walking down from the highest version, up to two versions with different major.minor
        // keys are chosen. Of 17.4.1, 17.4, 17.2 and 16.7, the chosen ones are 17.4.1 and 17.2.
        for (auto it = sorted.rbegin(); it != sorted.rend() && chosen.size() < kVersionsKept; ++it) {
            auto key = majorMinor(*it);
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](const Version& c) { return majorMinor(c) == key; })) {
                chosen.push_back(*it);
            }
        }
        // Every entry that shares a chosen key stays, so both 17.4 entries above stay and only
        // 16.7 is offered.
        for (const auto& [path, version] : entries) {
            auto key = majorMinor(version);
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](const Version& c) { return majorMinor(c) == key; })) {
                out.push_back(path);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace removal {

// Each path is checked again just before it goes to the Trash. The returned list holds one message
// per refused or failed path and is empty when every move succeeded.
std::vector<std::string> appCopies(const Item& item) {
    std::vector<std::string> errors;
    for (const auto& path : item.paths) {
        // "/Applications" lies outside the home folder, so it is let in by name; a path with ".."
        // or "." steps could leave it and is refused.
        bool standard = welmo::standardPath(path) == path;
        bool accepted =
            standard && endsWithApp(path) && (path.rfind("/Applications/", 0) == 0 || isSafePath(path));
        if (!accepted) {
            errors.push_back(path + ": refused");
            continue;
        }
        if (auto error = Uninstall::moveToTrash(path)) {
            errors.push_back(path + ": " + *error);
        }
    }
    return errors;
}

} // namespace removal

} // namespace welmo::Cleanup
