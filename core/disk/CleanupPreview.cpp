// The cleanup preview: the fixed targets, unavailable simulators, old installers, idle project
// build folders and the old things, measured with du, small items dropped, largest first.

#include "core/common/Json.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/disk/CleanupFiles.hpp"
#include "core/disk/DiskReport.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/PlatformFolders.hpp"
#include "platform/Files.hpp"
#include "platform/Remover.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace welmo::Cleanup {

namespace {

// 20 × 1024 × 1024 bytes. items() drops a measured item below this; an item that was never
// measured is kept.
constexpr int64_t kSmallest = 20971520;  // 20 MiB
// An installer modified less than this long ago stays; an AppImage also stays if it was accessed
// within this time.
constexpr double kInstallerAge = 86400;  // a day
// Compared with the newest modification time found directly in the project folder or in its build
// folder.
constexpr double kIdleBuild = 604800;    // seven days
constexpr int kProjectDepth = 6;         // depths 0 to 5 are scanned
// In measure, an unmeasured item with 51 or more paths is summed path by path on one thread;
// smaller items go to the parallel du pass.
constexpr size_t kMeasuredOneByOne = 50; // more paths than this are summed from metadata
// The du limit for each folder of such a large item, in place of the caller's limit.
constexpr double kOneByOneLimit = 20;    // seconds per folder then
constexpr size_t kMostMeasuringThreads = 16;

// Expanded before the existence check; if it is missing, unavailableSimulators offers nothing.
const char* kDevices = "~/Library/Developer/CoreSimulator/Devices";
// Set by items() only when makeItem left the item without a reason of its own.
const char* kMountPointReason = "the folder is a mount point";
const char* kMountPointReasonRu = "папка — точка монтирования";

// Positional aggregate initialisation: the values follow Target's member order, so reordering
// Target's members silently reassigns them. Finder targets get their paths from a finder and
// makeItem, not from folders listed here.
Target finderTarget(const char* id, std::string title, std::string titleRu, Removal removal,
                    const char* after, const char* afterRu, std::set<std::string> busy) {
    return Target{id,   std::move(title), std::move(titleRu), {}, removal, after, afterRu,
                  true, std::move(busy)};
}

const Target& simulatorsTarget() {
    // A function-local static, built once on first use; simulatorProcesses() is therefore read
    // only once per process.
    static const Target t = finderTarget("unavailable-simulators", "Simulators of removed iOS versions",
                                         "Симуляторы удалённых версий iOS", Removal::command,
                                         "nothing: these runtimes are no longer installed",
                                         "ничего: этих версий iOS уже нет", simulatorProcesses());
    return t;
}

// The installers the finder takes, as their names are written: the system's own packages and
// images first, then the Mac's, which a shared folder may hold. The titles list them from here, so
// a title never names a kind the finder leaves, nor leaves one it takes.
struct InstallerKind {
    // Lower-case, as compared with files::lowerExtension's result.
    const char* extension;
    // The spelling shown in the titles.
    const char* written;
};
// The order here is the order in the titles and in installerExtensions().
constexpr InstallerKind kInstallerKinds[] = {{"deb", ".deb"},
                                             {"rpm", ".rpm"},
                                             {"appimage", ".AppImage"},
                                             {"flatpakref", ".flatpakref"},
                                             {"snap", ".snap"},
                                             {"run", ".run"},
                                             {"iso", ".iso"},
                                             {"dmg", ".dmg"},
                                             {"pkg", ".pkg"},
                                             {"mpkg", ".mpkg"},
                                             {"xip", ".xip"}};

// Separators come only between kinds, so the result starts ".deb, .rpm, .AppImage" and ends
// ".xip", with no leading comma.
std::string installerKindsText() {
    std::string text;
    for (const auto& kind : kInstallerKinds) {
        text += (text.empty() ? "" : ", ") + std::string(kind.written);
    }
    return text;
}

// What the installers target was called before it found the system's own packages: the action log
// keeps cleanups under that title.
constexpr const char* kFormerInstallersTitle = "Old installers (DMG, PKG, XIP) in Downloads and Desktop";

const Target& installersTarget() {
    static const Target t =
        finderTarget("installers", "Old installers (" + installerKindsText() + ") in Downloads and Desktop",
                     "Старые установщики (" + installerKindsText() + ") в Загрузках и на Рабочем столе",
                     Removal::trash, "moved to the Trash; download again if needed",
                     "уйдут в Корзину; при необходимости скачать заново", {});
    return t;
}

const Target& buildFoldersTarget() {
    // An immediately invoked lambda, so the build processes and the four package-manager names are
    // merged into busy once.
    static const Target t = [] {
        auto busy = buildProcesses();
        busy.insert({"npm", "pnpm", "yarn", "bun"});
        return finderTarget("project-build-folders",
                            "Build folders of projects idle for 7+ days (node_modules, .build)",
                            "Папки сборки проектов без изменений 7+ дней (node_modules, .build)",
                            Removal::delete_, "restored by npm install / swift build",
                            "восстановятся через npm install / swift build", std::move(busy));
    }();
    return t;
}

// An empty suffix always matches; a string shorter than the suffix never does.
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Walks down from folder. In each folder, a build folder beside its companion file (node_modules
// with package.json, .build with Package.swift) is found if the pair has been idle long enough;
// then plain subfolders are searched one level deeper.
void scanProject(const std::string& folder, int depth, Date now, std::vector<std::string>& found) {
    static const std::pair<const char*, const char*> kPairs[] = {{"node_modules", "package.json"},
                                                                 {".build", "Package.swift"}};
    // The root is depth 0, so recursion stops before reading a seventh level.
    if (depth >= kProjectDepth) {
        return;
    }
    // An unreadable folder is passed over without an error.
    auto names = platform::folderEntries(folder);
    if (!names) {
        return;
    }
    std::set<std::string> present(names->begin(), names->end());
    for (const auto& [build, companion] : kPairs) {
        if (!present.count(build) || !present.count(companion)) {
            continue;
        }
        std::string candidate = folder + "/" + build;
        // isFolder follows links, but isSafePath refuses any path that goes through a link, so a
        // linked build folder is never taken.
        if (!files::isFolder(candidate) || !isSafePath(candidate)) {
            continue;
        }
        // latestChange looks only one level deep. For example, a package.json edited three days
        // ago makes the project three days idle, which is below seven, so its node_modules stays.
        Date latest = std::max(latestChange(folder), latestChange(candidate));
        if (welmo::secondsBetween(latest, now) >= kIdleBuild) {
            found.push_back(candidate);
        }
    }
    for (const auto& name : *names) {
        // Hidden names are never entered, which also covers .build and .git; node_modules and Pods
        // are not searched for nested projects.
        if (name.empty() || name.front() == '.' || name == "node_modules" || name == "Pods") {
            continue;
        }
        std::string path = folder + "/" + name;
        // isFolder alone would accept a link to a folder, and following it could loop or leave the
        // root.
        if (!files::isFolder(path) || files::isLink(path)) {
            continue;
        }
        // Application bundles and Xcode project packages are treated as files, not searched.
        if (endsWith(name, ".app") || endsWith(name, ".xcodeproj") || endsWith(name, ".xcworkspace")) {
            continue;
        }
        scanProject(path, depth + 1, now, found);
    }
}

// duBytes' figure is taken as KiB and multiplied by 1024. A failure, a negative figure, or one
// whose product would overflow gives no size.
std::optional<int64_t> duTimes1024(const std::string& path, double limit) {
    auto kib = DiskReport::duBytes(path, limit);
    // A figure past the byte range cannot come from a real folder; it counts as no size.
    if (!kib || *kib < 0 || *kib > INT64_MAX / 1024) {
        return std::nullopt;
    }
    return *kib * 1024;
}

// A folder mounted there holds another file system (or another folder, bound): the cleanup
// neither counts nor removes it.
bool isMountPoint(const std::string& path) {
    // The path is standardised before the remover is asked, so "~" forms and redundant parts do
    // not hide a mount.
    return platform::remover()->isMountPoint(welmo::standardPath(path));
}

int64_t saturatedSum(int64_t a, int64_t b) {
    // Clamps instead of overflowing: with a = INT64_MAX − 10 and b = 20, the result is INT64_MAX.
    // A non-positive b is added as it is.
    return b > 0 && a > INT64_MAX - b ? INT64_MAX : a + b;
}

} // namespace

// Written with "~"; projectBuildFolders expands them, and a root that does not exist is simply
// skipped.
const std::vector<std::string>& defaultProjectRoots() {
    static const std::vector<std::string> roots{"~/Developer",
                                                "~/Projects",
                                                "~/Code",
                                                "~/code",
                                                "~/src",
                                                "~/GitHub",
                                                "~/Documents/XCode",
                                                "~/Documents/GitHub",
                                                "~/Documents/Projects"};
    return roots;
}

// Built once from kInstallerKinds, in the same order.
const std::vector<std::string>& installerExtensions() {
    static const std::vector<std::string> ext = [] {
        std::vector<std::string> all;
        for (const auto& kind : kInstallerKinds) {
            all.emplace_back(kind.extension);
        }
        return all;
    }();
    return ext;
}

// True when the path lies inside any expanded user folder.
bool isInUserFolder(const std::string& path) {
    for (const auto& f : userFolders()) {
        if (welmo::isWithin(path, expand(f))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> unavailableSimulators() {
    std::string xcrun = programs().xcrun;
    if (!platform::pathExists(xcrun) || !platform::pathExists(expand(kDevices))) {
        return {};
    }
    std::string output;
    // runCommand returns text only on failure, so any returned text means there is nothing to
    // offer.
    if (runCommand(xcrun, {"simctl", "list", "devices", "unavailable", "-j"}, &output, {})) {
        return {};
    }
    auto parsed = json::parse(output);
    if (!parsed || !parsed->is_object() || !parsed->contains("devices") ||
        !(*parsed)["devices"].is_object()) {
        return {};
    }
    const auto& devices = (*parsed)["devices"];
    // Every runtime's list is checked before any path is taken, so an answer of an unexpected
    // shape gives no simulators at all rather than some of them.
    for (const auto& [runtime, list] : devices.items()) {
        if (!list.is_array() ||
            !std::all_of(list.begin(), list.end(), [](const auto& d) { return d.is_object(); })) {
            return {};
        }
    }
    std::vector<std::string> out;
    for (const auto& [runtime, list] : devices.items()) {
        for (const auto& device : list) {
            auto it = device.find("dataPath");
            if (it == device.end() || !it->is_string() || it->template get<std::string>().empty()) {
                continue;
            }
            // The folder holding dataPath, not dataPath itself: "/a/b/data" gives "/a/b".
            std::string folder = platform::parentPath(it->template get<std::string>());
            if (files::isFolder(folder) && isSafePath(folder)) {
                out.push_back(folder);
            }
        }
    }
    return out;
}

// Looks only at the top level of Downloads and Desktop, without recursion, and returns the paths
// sorted.
std::vector<std::string> oldInstallers(Date now, const std::vector<std::string>& runningPaths) {
    std::vector<std::string> out;
    for (const char* f : {"~/Downloads", "~/Desktop"}) {
        std::string folder = expand(f);
        if (!files::isFolder(folder) || !isSafePath(folder)) {
            continue;
        }
        auto names = platform::folderEntries(folder);
        if (!names) {
            continue;
        }
        for (const auto& name : *names) {
            auto ext = files::lowerExtension(name);
            const auto& known = installerExtensions();
            // An exact match with the lower-case list: "Tool.AppImage" gives "appimage" and is
            // taken, while "archive.tar.gz" gives "gz" and is not.
            if (std::find(known.begin(), known.end(), ext) == known.end()) {
                continue;
            }
            std::string path = folder + "/" + name;
            auto info = files::info(path);
            // Left out: unreadable entries, links, recently modified files, files that a running
            // program uses or lies inside, and AppImages accessed within the day.
            if (!info || info->link || welmo::secondsBetween(info->modified, now) < kInstallerAge ||
                runningIn(runningPaths, path) ||
                (ext == "appimage" && welmo::secondsBetween(info->accessed, now) < kInstallerAge)) {
                continue;
            }
            out.push_back(path);
        }
    }
    // Sorted so that the preview lists them in the same order each time.
    std::sort(out.begin(), out.end());
    return out;
}

// The newest modification time among the folder and its direct entries, read with lstat so that a
// link's own time counts. It is Date::min() when nothing can be read.
Date latestChange(const std::string& folder) {
    auto own = files::info(folder);
    Date latest = own ? own->modified : Date::min();
    if (auto names = platform::folderEntries(folder)) {
        for (const auto& name : *names) {
            if (auto e = files::info(folder + "/" + name)) {
                latest = std::max(latest, e->modified);
            }
        }
    }
    return latest;
}

std::vector<std::string> projectBuildFolders(const std::vector<std::string>& roots, Date now) {
    // The set removes repeated roots and visits them in sorted order.
    std::set<std::string> expanded;
    for (const auto& r : roots) {
        expanded.insert(expand(r));
    }
    std::vector<std::string> found;
    for (const auto& root : expanded) {
        if (files::isFolder(root) && isSafePath(root)) {
            scanProject(root, 0, now, found);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Works in two passes. Large items (see kMeasuredOneByOne) are summed path by path first; every
// other unmeasured path is measured by du on worker threads, and the results are added to their
// items. Items that already have a size are not touched, and mount points are never counted.
void measure(std::vector<Item>& items, double limit) {
    for (auto& item : items) {
        if (item.bytes || item.paths.size() <= kMeasuredOneByOne) {
            continue;
        }
        int64_t sum = 0;
        for (const auto& path : item.paths) {
            auto info = files::info(path);
            if (!info || isMountPoint(path)) {
                continue;
            }
            // A folder whose du fails adds 0. A file adds its allocated size, not its length.
            sum = saturatedSum(sum, info->folder ? duTimes1024(path, kOneByOneLimit).value_or(0)
                                                 : info->allocated);
        }
        // Set even when every path was skipped, so such an item counts as measured at 0 bytes.
        item.bytes = sum;
    }
    struct Entry {
        size_t item;
        std::string path;
        std::optional<int64_t> bytes;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].bytes) {
            for (const auto& p : items[i].paths) {
                if (!isMountPoint(p)) {
                    entries.push_back({i, p, std::nullopt});
                }
            }
        }
    }
    std::mutex slots;
    std::atomic<size_t> next{0};
    auto job = [&] {
        // Each post-increment of the atomic hands out one index, so every entry is measured by
        // exactly one worker, and a worker stops once the counter passes the end.
        for (size_t i = next++; i < entries.size(); i = next++) {
            auto bytes = duTimes1024(entries[i].path, limit);
            std::lock_guard lock(slots);
            entries[i].bytes = bytes;
        }
    };
    // du mostly waits on the disk, so more measurers than processors still pay off.
    size_t workers = std::min(entries.size(), kMostMeasuringThreads);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) {
        threads.emplace_back(job);
    }
    // All workers must finish before the entries are read below.
    for (auto& t : threads) {
        t.join();
    }
    // A failed du adds nothing; an item whose every du failed stays unmeasured.
    for (const auto& e : entries) {
        if (e.bytes) {
            items[e.item].bytes = saturatedSum(items[e.item].bytes.value_or(0), *e.bytes);
        }
    }
}

// Largest first. The sort is stable, so equal sizes keep their preview order; an unmeasured item
// sorts as 0.
void sortBySize(std::vector<Item>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.bytes.value_or(0) > b.bytes.value_or(0); });
}

// Builds the preview in a fixed order: the fixed targets, unavailable simulators, installers (only
// when user folders are allowed), idle build folders, then the old things. After that it measures
// everything, drops small measured items and sorts.
std::vector<Item> items(const std::optional<std::vector<std::string>>& projectRoots, bool userFoldersAllowed,
                        double limit) {
    // Read once and shared by every makeItem call.
    auto running = runningNames();
    Date now = Clock::now();
    std::vector<Item> out;
    for (const auto& target : targets()) {
        std::vector<std::string> kept;
        bool mounted = false;
        for (const auto& f : target.folders) {
            // Under the user's caches: the platform's caches folder, and the path as written.
            for (const auto& folder : DiskUsage::platformFolders(f, DiskUsage::homePath())) {
                if (!files::isFolder(folder) || !isSafePath(folder)) {
                    continue;
                }
                auto names = platform::folderEntries(folder);
                // A folder that is empty or cannot be listed has nothing to clean and is not kept.
                if (names && !names->empty()) {
                    kept.push_back(folder);
                    // A single mounted folder marks the whole item.
                    mounted = mounted || isMountPoint(folder);
                }
            }
        }
        if (!kept.empty()) {
            Item item = makeItem(target, std::move(kept), running);
            // Offered as skipped, so the owner sees why it stays; it is not measured either.
            if (mounted && !item.skipped) {
                item.skipped = kMountPointReason;
                item.skippedRu = kMountPointReasonRu;
            }
            out.push_back(std::move(item));
        }
    }
    if (auto sims = unavailableSimulators(); !sims.empty()) {
        out.push_back(makeItem(simulatorsTarget(), std::move(sims), running));
    }
    // Read once for both the installers and the old things.
    const auto paths = runningPaths();
    if (userFoldersAllowed) {
        if (auto installers = oldInstallers(now, paths); !installers.empty()) {
            out.push_back(makeItem(installersTarget(), std::move(installers), running));
        }
    }
    std::vector<std::string> roots;
    // Given roots replace the defaults entirely; an empty list scans no project at all.
    for (const auto& r : projectRoots ? *projectRoots : defaultProjectRoots()) {
        if (userFoldersAllowed || !isInUserFolder(expand(r))) {
            roots.push_back(r);
        }
    }
    if (auto builds = projectBuildFolders(roots, now); !builds.empty()) {
        out.push_back(makeItem(buildFoldersTarget(), std::move(builds), running));
    }
    for (auto& item : oldThings(running, paths, userFoldersAllowed, now)) {
        out.push_back(std::move(item));
    }
    measure(out, limit);
    // With the 20 MiB floor, a 15 MiB item is dropped, while an item with no size survives.
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const Item& i) { return i.bytes && *i.bytes < kSmallest; }),
        out.end());
    sortBySize(out);
    return out;
}

std::vector<Item> itemsForConfig(const WelmoConfig& config, bool userFoldersAllowed, double limit) {
    return items(config.projectRoots, userFoldersAllowed, limit);
}

// Finds the Russian title for an English one across the fixed targets, the old-thing targets and
// the three finder targets; the first match wins.
std::optional<std::string> titleRuOf(const std::string& title) {
    for (const auto* list : {&targets(), &oldThingTargets()}) {
        for (const auto& t : *list) {
            if (t.title == title) {
                return t.titleRu;
            }
        }
    }
    for (const Target* t : {&simulatorsTarget(), &installersTarget(), &buildFoldersTarget()}) {
        if (t->title == title) {
            return t->titleRu;
        }
    }
    if (title == kFormerInstallersTitle) {
        return installersTarget().titleRu;
    }
    return std::nullopt;
}

} // namespace welmo::Cleanup
