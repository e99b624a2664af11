/*
 * Uninstalls one listed program with the leftovers the owner chose, and retries paths an earlier
 * run could not remove. Both pick a remover with chooseRemover and send every removal through
 * removeInto, which fills the shared Result with trashed and deleted paths, freed bytes, and an
 * error line plus a Failure per problem. run removes the bundle first and leftovers only after it
 * went; retry checks each remembered path again first.
 */
#include "core/apps/UninstallRun.hpp"

#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/disk/DiskReport.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace welmo::Uninstall {

namespace {

// Reason texts stored in failures; each also follows the path in the matching error line.
constexpr const char* kGone = "not found again, left alone";
constexpr const char* kRefused = "refused (outside home or a link)";
constexpr const char* kRunningRetry = "is running: quit it first";
constexpr int64_t kGiB = 1073741824;
constexpr int64_t kMiB = 1048576;

// Last component without its final extension: "/Applications/Foo.app" gives "Foo", "a.tar.gz"
// gives "a.tar", and ".cfg", whose only dot leads, stays whole.
std::string fileStem(const std::string& path) {
    std::string last = path.substr(path.rfind('/') + 1);
    auto dot = last.rfind('.');
    return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

// Each failure recorded here also adds one "path: error" line.
void addFailure(Result& r, const std::string& path, const std::string& error, const std::string& reason,
                Failure::Kind kind, const std::string& app) {
    r.errors.push_back(error);
    r.failures.push_back(Failure{path, reason, kind, app});
}

// Removes one path; on failure the error and failure go into the result.
bool removeInto(Result& r, const Remover& remover, const std::string& path, int64_t bytes,
                const std::string& app) {
    // The remover throws when nothing was removed, so a path counts as trashed, and its bytes as
    // freed, only after the call returns; a RemovalError gets its kind from the system error, any
    // other std::exception is kind other.
    try {
        bool deletedForGood = remover(path);
        r.trashed.push_back(path);
        if (deletedForGood) {
            r.deleted.push_back(path);
        }
        r.bytes += bytes;
        return true;
    } catch (const RemovalError& e) {
        addFailure(r, path, path + ": " + e.what(), e.what(), failureKind(e, path), app);
    } catch (const std::exception& e) {
        addFailure(r, path, path + ": " + e.what(), e.what(), Failure::Kind::other, app);
    }
    return false;
}

// Relies on deleted being a subset of trashed: 3 trashed and 2 deleted read "2 deleted, 1 to the
// Trash".
std::string removedPart(const Result& r) {
    if (r.deleted.empty()) {
        return std::to_string(r.trashed.size()) + " item(s) to the Trash";
    }
    return std::to_string(r.deleted.size()) + " deleted, " +
           std::to_string(r.trashed.size() - r.deleted.size()) + " to the Trash";
}

std::string errorPart(const Result& r) {
    return r.errors.empty() ? "" : " · " + std::to_string(r.errors.size()) + " error(s)";
}

void logAction(const std::string& actor, const std::string& name, const std::string& detail) {
    WelmoStore::appendAction({welmo::Clock::now(), actor, "uninstall", 0, name, detail});
}

std::vector<std::string> expandedFolders(const std::vector<std::string>& folders, const std::string& home) {
    std::vector<std::string> out;
    for (const auto& f : folders) {
        // With home "/home/a", "~/Applications" becomes "/home/a/Applications".
        out.push_back(f.starts_with("~") ? home + f.substr(1) : f);
    }
    return out;
}

} // namespace

std::string runSizeText(int64_t bytes) {
    // 1610612736 bytes gives "1.5 GB"; below 1 GiB the MiB count is truncated, so 1048575 bytes
    // gives "0 MB".
    if (bytes >= kGiB) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(kGiB));
        return text;
    }
    return std::to_string(bytes / kMiB) + " MB";
}

Result run(const std::string& programPath, const std::vector<std::string>& chosen, const std::string& actor,
           const std::string& reason, bool deleteNow, const std::string& home,
           const std::vector<std::string>& folders, bool log, const std::optional<Remover>& given) {
    Remover remover = chooseRemover(given, deleteNow);
    std::string appName = fileStem(programPath);
    Result r;

    // The program must be one the listing offers now, matched by exact path; these early returns
    // leave an error line but no Failure.
    auto apps = installedApps(false, home, folders, kListingSizeLimit);
    auto listed = std::find_if(apps.begin(), apps.end(), [&](const App& a) { return a.path == programPath; });
    if (listed == apps.end()) {
        r.errors.push_back(programPath + ": not an installed app Tovik Welmo offers");
        return r;
    }
    App app = *listed;
    if (app.running) {
        r.errors.push_back(app.name + " is running: quit it first");
        return r;
    }

    // Leftovers are searched again; a chosen path no longer among them is recorded as gone and,
    // since the removal loop walks only fresh leftovers, never touched.
    auto leftovers = findLeftovers(app, apps, true, home, kRunSizeLimit);
    std::set<std::string> chosenSet(chosen.begin(), chosen.end());
    for (const auto& path : chosenSet) {
        bool fresh = std::any_of(leftovers.begin(), leftovers.end(),
                                 [&](const Leftover& l) { return l.path == path; });
        if (!fresh) {
            addFailure(r, path, path + ": " + kGone, kGone, Failure::Kind::gone, appName);
        }
    }

    // measureSizes takes a vector, so the app is measured through a one-element copy; an
    // unmeasured size counts as 0.
    std::vector<App> bundle{app};
    measureSizes(bundle, kRunSizeLimit);
    if (!removeInto(r, remover, app.path, bundle[0].bytes.value_or(0), appName)) {
        // The program is still installed: its leftovers stay, and nothing is logged.
        return r;
    }

    for (const auto& leftover : leftovers) {
        if (!chosenSet.contains(leftover.path)) {
            continue;
        }
        // The path guard is applied again just before each removal; a refusal does not stop the
        // others.
        if (!isSafeLeftover(leftover.path, home)) {
            addFailure(r, leftover.path, leftover.path + ": " + kRefused, kRefused, Failure::Kind::refused,
                       appName);
            continue;
        }
        removeInto(r, remover, leftover.path, leftover.bytes.value_or(0), appName);
    }

    if (log) {
        std::string detail = runSizeText(r.bytes) + " · " + removedPart(r) + errorPart(r);
        if (!reason.empty()) {
            detail += " · " + reason;
        }
        logAction(actor, app.name, detail);
    }
    return r;
}

bool retryMayRemove(const std::string& path, const std::string& home) {
    // A guarded leftover or a named desktop application passes at once; only bundles face the
    // stricter checks below.
    if (isSafeLeftover(path, home)) {
        return true;
    }
    if (desktopAppInfo(path, home, {})) {
        return true;
    }
    // The path must already be its own standard, link-free spelling, so one reaching a folder
    // through a link or ".." fails.
    if (!path.ends_with(".app") || standardizedPath(path, home) != path || resolvedPath(path) != path) {
        return false;
    }
    // Directly in an application folder, or in one ordinary sub-folder of it: what the listing offers.
    bool underFolder = false;
    for (const auto& folder : expandedFolders(applicationFolders(), home)) {
        if (path.starts_with(folder + "/")) {
            auto rest = path.substr(folder.size() + 1);
            // Slashes after the folder: "Foo.app" has none and "Tools/Foo.app" one, both allowed;
            // "A/B/Foo.app" has two.
            underFolder = underFolder || std::count(rest.begin(), rest.end(), '/') <= 1;
        }
    }
    if (!underFolder) {
        return false;
    }
    // Protected programs are never removed; a running one is refused by the caller with its own text.
    return appInfo(path, {}).has_value();
}

Result retry(const std::vector<Failure>& failures, bool deleteNow, const std::string& home, bool log,
             const std::optional<Remover>& given) {
    Remover remover = chooseRemover(given, deleteNow);
    Result r;
    for (const auto& failure : failures) {
        const std::string& path = failure.path;
        // A path gone since the earlier run is skipped silently, neither removed nor reported.
        if (!platform::pathExists(path)) {
            continue;
        }
        if (!retryMayRemove(path, home)) {
            addFailure(r, path, path + ": refused", kRefused, Failure::Kind::refused, failure.app);
            continue;
        }
        if (!isSafeLeftover(path, home)) {
            if (runs(path)) {
                // Kept as an ordinary failure so that it is offered again once the program has quit.
                addFailure(r, path, path + ": " + kRunningRetry, kRunningRetry, Failure::Kind::other,
                           failure.app);
                continue;
            }
        }
        auto kib = DiskReport::duBytes(path, kWindowSizeLimit);
        // du reports KiB: 2048 becomes 2097152 bytes; a missing, negative or overflowing figure
        // counts as 0.
        int64_t bytes = kib && *kib >= 0 && *kib <= INT64_MAX / 1024 ? *kib * 1024 : 0;
        removeInto(r, remover, path, bytes, failure.app);
    }
    // The name lists every distinct app among the failures passed in, sorted by the set, e.g.
    // "Bar, Foo", including ones not removed this time.
    if (log && !r.trashed.empty()) {
        std::set<std::string> apps;
        for (const auto& f : failures) {
            apps.insert(f.app);
        }
        std::string name;
        for (const auto& a : apps) {
            name += (name.empty() ? "" : ", ") + a;
        }
        std::string detail =
            std::to_string(r.bytes / kMiB) + " MB · " + removedPart(r) + " · retry" + errorPart(r);
        logAction("owner", name, detail);
    }
    return r;
}

} // namespace welmo::Uninstall
