// Carrying out a cleanup: the preview is built again, and only what it offers is removed, each
// path under the guard and through the platform's remover, with one action-log entry per item.

#include "core/common/Numbers.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Remover.hpp"

#include <mutex>
#include <sys/statvfs.h>

namespace welmo::Cleanup {

namespace {

constexpr size_t kErrorsPerItem = 5;
constexpr double kRunLimit = 60;

std::mutex gFreeMutex;
std::function<std::optional<int64_t>()> gFreeSource;

std::optional<int64_t> statvfsFree() {
    struct statvfs vfs {};
    if (::statvfs("/", &vfs) != 0) {
        return std::nullopt;
    }
    unsigned long long bytes = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    return bytes > (unsigned long long)INT64_MAX ? INT64_MAX : int64_t(bytes);
}

// What one item's removal came to: its error lines and how many of its steps (paths, entries,
// commands) succeeded.
struct Outcome {
    std::vector<std::string> errors;
    size_t done = 0;
};

// `path` is the item's spelling, named in error lines; `standard` the guarded one that is removed.
void removeByKind(const Item& item, const std::string& path, const std::string& standard, Outcome& o) {
    const auto& remover = *platform::remover();
    switch (item.removal) {
    case Removal::contents: {
        // The folder's contents are another file system's (or another folder's, bound here).
        if (remover.isMountPoint(standard)) {
            o.errors.push_back(path + ": " + platform::kMountPointLeftAlone);
            return;
        }
        auto listing = remover.list(standard);
        if (listing.error) {
            o.errors.push_back(path + ": " + *listing.error);
            return;
        }
        for (const auto& name : listing.names) {
            std::string entry = path + "/" + name;
            if (auto error = remover.removeTree(standard + "/" + name)) {
                o.errors.push_back(entry + ": " + *error);
            } else {
                ++o.done;
            }
        }
        return;
    }
    case Removal::delete_:
    case Removal::trash: {
        auto error =
            item.removal == Removal::trash ? remover.moveToTrash(standard) : remover.removeTree(standard);
        if (error) {
            o.errors.push_back(path + ": " + *error);
        } else {
            ++o.done;
        }
        return;
    }
    case Removal::command:
        return;
    }
}

Outcome carryOut(const Item& item) {
    Outcome o;
    bool special = specialRemovalIDs().count(item.id) > 0;
    if (auto lines = specialRemoval(item)) {
        o.errors = std::move(*lines);
        // Homebrew's cleanup is one command; the other special removals take one step per path.
        size_t steps = item.id == "homebrew-old" ? 1 : item.paths.size();
        o.done = steps > o.errors.size() ? steps - o.errors.size() : 0;
    }
    if (!special) {
        for (const auto& path : item.paths) {
            auto standard = guardedPath(path);
            if (!standard) {
                o.errors.push_back(path + ": refused (outside home or a link)");
                continue;
            }
            removeByKind(item, path, *standard, o);
        }
    }
    if (item.removal == Removal::command && item.id == "unavailable-simulators") {
        if (auto error = runCommand(programs().xcrun, {"simctl", "delete", "unavailable"}, nullptr, {})) {
            o.errors.push_back(*error);
        } else {
            ++o.done;
        }
    }
    return o;
}

} // namespace

std::optional<int64_t> freeSpace() {
    std::function<std::optional<int64_t>()> source;
    {
        std::lock_guard lock(gFreeMutex);
        source = gFreeSource;
    }
    return source ? source() : statvfsFree();
}

void setFreeSpaceSource(std::function<std::optional<int64_t>()> source) {
    std::lock_guard lock(gFreeMutex);
    gFreeSource = std::move(source);
}

std::string logDetail(const Item& item, size_t errorCount, const std::string& note) {
    const char* sep = " \u00b7 ";
    std::string d = item.bytes ? welmo::formatFixed(double(*item.bytes) / 1073741824.0, 1) + " GB" : "? GB";
    d += sep + std::string(text(item.removal));
    d += sep + std::to_string(item.paths.size()) + " path(s)";
    if (errorCount > 0) {
        d += sep + std::to_string(errorCount) + " error(s)";
    }
    if (item.id == "homebrew-old") {
        d += sep + std::string("removed by brew cleanup as Homebrew decides, outside the path guard");
    }
    if (!note.empty()) {
        d += sep + note;
    }
    return d;
}

Result run(const std::vector<std::string>& ids, const std::string& actor, const std::string& note,
           const WelmoConfig& config, bool log) {
    Result result;
    std::set<std::string> wanted(ids.begin(), ids.end());
    if (wanted.empty()) {
        return result; // nothing asked: no preview, no removal, no log line
    }
    auto preview = itemsForConfig(config, WelmoStore::userFoldersAllowed(), kRunLimit);
    std::vector<const Item*> chosen;
    std::set<std::string> offered;
    for (const auto& item : preview) {
        if (wanted.count(item.id)) {
            chosen.push_back(&item);
            offered.insert(item.id);
        }
    }
    for (const auto& id : wanted) {
        if (!offered.count(id)) {
            result.skipped[id] = "nothing to clean";
        }
    }
    auto before = freeSpace();
    for (const Item* item : chosen) {
        if (item->skipped) {
            result.skipped[item->id] = *item->skipped;
            continue;
        }
        Outcome o = carryOut(*item);
        // An item none of whose steps succeeded was not cleaned, whatever the errors say.
        if (o.errors.empty() || o.done > 0) {
            result.cleaned.push_back(item->id);
        } else {
            result.skipped[item->id] = "nothing could be removed";
        }
        for (size_t i = 0; i < o.errors.size() && i < kErrorsPerItem; ++i) {
            result.errors.push_back(o.errors[i]);
        }
        if (log) {
            WelmoStore::Action action{
                welmo::wholeSeconds(Clock::now()),      actor, "cleanup", 0, item->title,
                logDetail(*item, o.errors.size(), note)};
            WelmoStore::appendAction(action);
        }
    }
    auto after = freeSpace();
    // Without both readings the gain is unknown, and an unknown gain is reported as none.
    result.freedBytes = before && after && *after > *before ? *after - *before : 0;
    return result;
}

} // namespace welmo::Cleanup
