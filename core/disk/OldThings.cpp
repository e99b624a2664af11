// The old things: data that piles up with time and that no fixed folder names. The list builder,
// the age-based finders (temporary files, old logs, unfinished downloads) and the dispatcher of the
// removals the run does not carry out by paths.

#include "core/disk/Cleanup.hpp"
#include "core/disk/CleanupFiles.hpp"
#include "core/disk/CleanupRemovals.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/PlatformFolders.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Remover.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace welmo::Cleanup {

namespace {

// Ages are in seconds; ago turns them into a cutoff date.
constexpr double kTempAge = 259200;   // 3 days
constexpr double kLogAge = 2592000;   // 30 days
constexpr double kPartialAge = 86400; // a day
// Only the first 500 names of each folder, in listing order, count toward the newest modification.
constexpr size_t kMostEntries = 500;  // per folder in the modification walk
// walkLogs starts at level 1, so files are listed from the four top levels of a logs folder and
// nothing deeper is looked at.
constexpr int kDeepestLog = 5;        // entries at this level and below are not listed
// A cap on listed logs, shared by all the logs folders of one oldLogs call.
constexpr size_t kMostLogs = 5000;

Target oldTarget(const char* id, Removal removal, bool recommended, std::set<std::string> busy,
                 const char* title, const char* titleRu, const char* after, const char* afterRu) {
    // The fourth field of the Target stays empty for every old-thing target.
    return Target{id, title, titleRu, {}, removal, after, afterRu, recommended, std::move(busy)};
}

const std::vector<Target>& oldTargets() {
    // The list is built once, on first use, so simulatorProcesses() is evaluated only on that
    // first call.
    static const std::vector<Target> list{
        oldTarget("temp-files", Removal::delete_, true, {}, "Temporary files older than 3 days",
                  "Временные файлы старше 3 дней", "nothing: apps make new ones when needed",
                  "ничего: программы создадут новые, когда понадобится"),
        oldTarget("old-logs", Removal::delete_, true, {}, "Logs and crash reports older than 30 days",
                  "Журналы и отчёты о сбоях старше 30 дней", "nothing: only old records go",
                  "ничего: уходят только старые записи"),
        oldTarget("partial-downloads", Removal::trash, true, {}, "Unfinished downloads (older than a day)",
                  "Недокачанные загрузки (старше суток)",
                  "moved to the Trash; start the download again if needed",
                  "уйдут в Корзину; при необходимости скачайте заново"),
        oldTarget("homebrew-old", Removal::command, true, {"brew"},
                  "Old Homebrew versions and downloads (brew cleanup)",
                  "Старые версии и загрузки Homebrew (brew cleanup)", "the current versions stay",
                  "текущие версии остаются"),
        oldTarget(
            "device-support", Removal::delete_, true, {"Xcode"},
            "Device symbols of old iOS / watchOS versions", "Символы устройств старых версий iOS / watchOS",
            "the two newest versions per platform stay; older ones are copied again if such a device "
            "connects",
            "две новейшие версии на платформу остаются; старые скопируются снова, если подключить такое "
            "устройство"),
        oldTarget("old-simulator-runtimes", Removal::command, false, simulatorProcesses(),
                  "Old simulator runtimes (iOS, watchOS…)", "Старые среды симуляторов (iOS, watchOS…)",
                  "download again in Xcode → Settings → Components if needed",
                  "при необходимости скачайте снова в Xcode → Settings → Components"),
        oldTarget("old-app-versions", Removal::trash, false, {}, "Older copies of installed apps",
                  "Старые копии установленных программ", "moved to the Trash; the newest copy stays",
                  "уйдут в Корзину; новейшая копия остаётся"),
        oldTarget("old-tool-versions", Removal::delete_, false, {},
                  "Old versions kept by tools and apps (e.g. Claude Code)",
                  "Старые версии, которые хранят программы (например, Claude Code)",
                  "the newest version and any version in use stay",
                  "новейшая версия и те, что сейчас работают, остаются"),
    };
    return list;
}

// An unknown id falls back to the first target, temp-files.
const Target& oldTarget(std::string_view id) {
    for (const auto& t : oldTargets()) {
        if (t.id == id) {
            return t;
        }
    }
    return oldTargets().front();
}

std::optional<std::string> realPath(const std::string& path) {
    // realpath with a null buffer allocates the result, which is freed here after it is copied. A
    // path that does not exist or cannot be resolved gives nothing.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) {
        return std::nullopt;
    }
    std::string out(r);
    std::free(r);
    return out;
}

// A socket or FIFO within the first levels of a temporary entry is the state of something alive
// (an agent, a terminal multiplexer): such an entry is never offered, however old its dates.
bool holdsEndpoint(const std::string& path, int depth) {
    // An entry whose facts cannot be read counts as holding nothing, while a socket or FIFO counts
    // at once.
    auto i = files::info(path);
    if (!i || i->endpoint) {
        return i.has_value();
    }
    // Only folders are descended, one level less each time; with depth 3, the entry and three
    // levels below it are checked. A folder that cannot be listed holds nothing.
    if (!i->folder || depth < 1) {
        return false;
    }
    auto names = platform::folderEntries(path);
    if (!names) {
        return false;
    }
    for (const auto& name : *names) {
        if (holdsEndpoint(path + "/" + name, depth - 1)) {
            return true;
        }
    }
    return false;
}

// Bundle folders, recognised by their extension; walkLogs does not descend into them.
bool isPackage(const std::string& name) {
    static const char* kPackages[] = {"app",  "bundle", "framework", "plugin",
                                      "kext", "xpc",    "appex",     "xcarchive"};
    auto ext = files::lowerExtension(name);
    return std::any_of(std::begin(kPackages), std::end(kPackages), [&](const char* p) { return ext == p; });
}

// A log file by its name or its folder's: the platform's logs folder keeps other state beside logs
// (histories, sessions), which is never offered.
bool looksLikeLog(const std::string& folder, const std::string& name) {
    std::string_view parent = folder;
    // Keeps the last component of the folder. With no slash, rfind gives npos, npos + 1 wraps to
    // 0, and the whole folder stays.
    parent.remove_prefix(std::min(parent.size(), parent.rfind('/') + 1));
    auto ends = [&](std::string_view suffix) {
        // The name must be longer than the suffix, so a file named just ".log" does not match by
        // suffix.
        return name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // For example, "app.log.1" matches by ".log.", and every file directly inside a folder named
    // log or logs matches.
    return name == "log" || ends(".log") || name.find(".log.") != std::string::npos || parent == "log" ||
           parent == "logs";
}

// Collects regular files older than the limit into kept. It descends into every folder that is not
// a bundle, whatever its age. With onlyLogFiles set, only names that look like logs are taken.
void walkLogs(const std::string& folder, int level, Date limit, std::vector<std::string>& kept,
              bool onlyLogFiles) {
    auto names = platform::folderEntries(folder);
    if (!names) {
        return;
    }
    for (const auto& name : *names) {
        // The cap is checked before each entry, so once a nested call fills the list, the callers'
        // loops stop as well.
        if (kept.size() >= kMostLogs) {
            return;
        }
        std::string path = folder + "/" + name;
        // At the deepest level every entry is skipped, files and folders alike.
        if (level >= kDeepestLog) {
            continue;
        }
        auto i = files::info(path);
        if (!i) {
            continue;
        }
        if (i->regular && i->modified < limit && (!onlyLogFiles || looksLikeLog(folder, name))) {
            kept.push_back(path);
        } else if (i->folder && !isPackage(name)) {
            walkLogs(path, level + 1, limit, kept, onlyLogFiles);
        }
    }
}

Date ago(Date now, double seconds) {
    // The double is cast to the Date's own duration, which truncates toward zero.
    return now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

bool isUsableFolder(const std::string& folder) {
    return files::isFolder(folder) && isSafePath(folder);
}

std::vector<std::string> removeTemporaries(const Item& item) {
    // Each path must resolve inside the resolved temporary folder and must already be its own
    // resolved form, so a link or a path spelled another way is refused. If the temporary folder
    // itself cannot be resolved, every path is refused.
    std::vector<std::string> errors;
    auto temp = realPath(temporaryFolder());
    for (const auto& path : item.paths) {
        auto real = realPath(path);
        if (!temp || !real || real->compare(0, temp->size() + 1, *temp + "/") != 0 || *real != path) {
            errors.push_back(path + ": refused (not in the temporary folder)");
            continue;
        }
        if (auto error = platform::remover()->removeTree(path)) {
            errors.push_back(path + ": " + *error);
        }
    }
    return errors;
}

} // namespace

const std::vector<Target>& oldThingTargets() {
    return oldTargets();
}

const std::set<std::string>& specialRemovalIDs() {
    // The ids that specialRemoval handles itself, one per branch there.
    static const std::set<std::string> ids{"homebrew-old", "old-simulator-runtimes", "temp-files",
                                           "old-app-versions"};
    return ids;
}

Date newestModification(const std::string& path, int depth) {
    auto i = files::info(path);
    // An unreadable entry contributes the earliest date, so it never makes a tree look recent.
    Date newest = i ? i->modified : Date::min();
    if (depth >= 1) {
        if (auto names = platform::folderEntries(path)) {
            // Depth 0 reads only the entry itself, and each level lists at most kMostEntries
            // names.
            size_t count = std::min(names->size(), kMostEntries);
            for (size_t n = 0; n < count; ++n) {
                newest = std::max(newest, newestModification(path + "/" + (*names)[n], depth - 1));
            }
        }
    }
    return newest;
}

std::vector<std::string> oldTempFiles(Date now, const std::vector<std::string>& running) {
    auto temp = realPath(temporaryFolder());
    if (!temp) {
        return {};
    }
    auto names = platform::folderEntries(*temp);
    if (!names) {
        return {};
    }
    uid_t me = platform::processInfo()->currentUid();
    Date limit = ago(now, kTempAge);
    std::vector<std::string> out;
    for (const auto& name : *names) {
        // System entries, hidden entries and the TemporaryItems folder are never offered.
        if (name.rfind("com.apple.", 0) == 0 || name.front() == '.' || name == "TemporaryItems") {
            continue;
        }
        std::string path = *temp + "/" + name;
        auto i = files::info(path);
        // In a shared temporary folder only the user's own entries are theirs to clean.
        if (!i || !(i->regular || i->folder) || i->owner != me) {
            continue;
        }
        // A folder is old only when nothing within two levels of it changed in the last three
        // days; a file is judged by its own date.
        if (newestModification(path, i->folder ? 2 : 0) >= limit) {
            continue;
        }
        // Folders that hold live endpoints, and paths in use by running programs, stay.
        if ((i->folder && holdsEndpoint(path, 3)) || runningIn(running, path)) {
            continue;
        }
        out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> oldLogs(Date now) {
    const std::string home = DiskUsage::homePath();
    std::vector<std::string> kept;
    for (const auto& folder : DiskUsage::platformFolders("~/Library/Logs", home)) {
        if (isUsableFolder(folder)) {
            // In the platform's own logs folder, only names that look like logs are taken; in the
            // other folders, every old regular file is.
            walkLogs(folder, 1, ago(now, kLogAge), kept, DiskUsage::isPlatformLogs(folder, home));
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::optional<std::string> partialDownloadPath(const std::string& name, const std::string& folder, Date now) {
    // The lower-cased extensions of partial downloads. A name with any other extension is skipped
    // without being read.
    static const std::set<std::string> kExtensions{"crdownload", "download", "part", "opdownload", "partial"};
    if (!kExtensions.count(files::lowerExtension(name))) {
        return std::nullopt;
    }
    std::string path = folder + "/" + name;
    auto i = files::info(path);
    // An entry that cannot be read, or that changed within the last day, is not offered.
    if (!i || i->modified >= ago(now, kPartialAge)) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> partialDownloads(Date now) {
    // Only the top level of Downloads is looked at.
    std::string folder = expand("~/Downloads");
    if (!isUsableFolder(folder)) {
        return {};
    }
    auto names = platform::folderEntries(folder);
    if (!names) {
        return {};
    }
    std::vector<std::string> out;
    for (const auto& name : *names) {
        if (auto p = partialDownloadPath(name, folder, now)) {
            out.push_back(*p);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Item> oldThings(const std::set<std::string>& runningNames,
                            const std::vector<std::string>& running, bool userFoldersAllowed, Date now) {
    std::vector<Item> out;
    // Adds an item only when its finder found paths, so a target with nothing found is absent.
    // Bytes stay unset except for Homebrew and the simulator runtimes.
    auto add = [&](std::string_view id, std::vector<std::string> paths, std::optional<int64_t> bytes = {}) {
        if (paths.empty()) {
            return;
        }
        Item item = makeItem(oldTarget(id), std::move(paths), runningNames);
        item.bytes = bytes;
        out.push_back(std::move(item));
    };
    add("temp-files", oldTempFiles(now, running));
    add("old-logs", oldLogs(now));
    // Unfinished downloads are looked for only when the owner allowed the user folders.
    if (userFoldersAllowed) {
        add("partial-downloads", partialDownloads(now));
    }
    if (auto brew = brewDryRun()) {
        add("homebrew-old", std::move(brew->paths), brew->bytes);
    }
    add("device-support", oldDeviceSupport());
    auto runtimes = oldSimulatorRuntimes(now);
    // The runtimes' labels fill the item's path list, and their sizes are summed into its bytes.
    std::vector<std::string> labels;
    int64_t sum = 0;
    // For example, with sum at INT64_MAX - 5, a runtime of 10 bytes leaves the sum at INT64_MAX.
    for (const auto& r : runtimes) {
        labels.push_back(r.label);
        // Past the byte range the sum stays at its largest value.
        sum = r.bytes > 0 && sum > INT64_MAX - r.bytes ? INT64_MAX : sum + r.bytes;
    }
    add("old-simulator-runtimes", std::move(labels), sum);
    add("old-app-versions", oldAppVersions(userFoldersAllowed, running));
    add("old-tool-versions", oldToolVersions(running));
    return out;
}

std::optional<std::vector<std::string>> specialRemoval(const Item& item) {
    // Gives nothing for every other id. For these four ids it gives the messages of refused or
    // failed removals.
    if (item.id == "temp-files") {
        return removeTemporaries(item);
    }
    if (item.id == "homebrew-old") {
        return removal::brewCleanup();
    }
    if (item.id == "old-simulator-runtimes") {
        return removal::runtimes(item);
    }
    if (item.id == "old-app-versions") {
        return removal::appCopies(item);
    }
    return std::nullopt;
}

} // namespace welmo::Cleanup
