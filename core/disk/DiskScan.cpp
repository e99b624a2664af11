#include "core/disk/DiskScan.hpp"

#include "core/common/PathText.hpp"
#include "core/disk/DiskAdvice.hpp"
#include "core/disk/DiskHistory.hpp"
#include "core/disk/DiskVolumes.hpp"
#include "platform/FileTree.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

namespace welmo::DiskUsage {

namespace {

using platform::TreeEntryKind;

constexpr int64_t kProgressStep = 5000;
constexpr int64_t kKeptChild = 1048576; // 1 MiB
constexpr size_t kMostChildren = 300;
constexpr int64_t kBigFile = 209715200; // 200 MiB
constexpr size_t kBigFilesHeld = 120;   // cut back to the largest 60 beyond this
constexpr size_t kBigFilesKept = 60;
constexpr int64_t kRecentSeconds = 604800; // 7 days
constexpr size_t kAdviceLimit = 30;
constexpr int64_t kMinimumGrowth = 524288000; // 500 MiB
constexpr size_t kChangesLimit = 12;

Node lockedNode(std::string_view path, Lock lock) {
    Node n;
    n.name = std::string(welmo::lastComponent(path));
    n.path = std::string(path);
    n.lock = lock;
    return n;
}

welmo::Date deadlineAfter(welmo::Date start, double budget) {
    // A budget beyond any real scan (or not a number) means no deadline.
    if (!(budget < 1e9)) {
        return welmo::Date::max();
    }
    auto seconds = std::chrono::duration<double>(std::max(budget, -1e9));
    return start + std::chrono::duration_cast<welmo::Clock::duration>(seconds);
}

// Unreadable folders the owner should hear of: private places of the account, and any folder
// directly in the home folder. Every folder the privacy rule kept closed is named.
bool worthNaming(const Node& n, const std::string& home) {
    if (n.lock == Lock::privacy) {
        return true;
    }
    for (const char* rest : {"/.Trash", "/Library/Mail", "/Library/Messages", "/Library/Safari",
                             "/Library/Photos", "/Library/Application Support/MobileSync"}) {
        if (n.path == home + rest) {
            return true;
        }
    }
    constexpr std::string_view photos = ".photoslibrary";
    if (n.name.size() >= photos.size() &&
        n.name.compare(n.name.size() - photos.size(), photos.size(), photos) == 0) {
        return true;
    }
    return platform::parentPath(n.path) == home;
}

// The lock rule against the protected folders of `home`, worked out once per walk. A folder
// below a protected one is as private as the folder itself: a scan rooted inside Documents must
// not walk what Documents keeps closed.
bool lockedBy(std::string_view path, const std::vector<std::string>& protectedList, const std::string& home,
              const Access& access) {
    if (!welmo::isWithin(path, home) || path.size() == home.size()) {
        return false;
    }
    const std::string* holder = nullptr;
    for (const auto& folder : protectedList) {
        if (welmo::isWithin(path, folder)) {
            holder = &folder;
            break;
        }
    }
    if (!holder) {
        return false;
    }
    for (const auto& opened : access.allowed) {
        if (welmo::isWithin(opened, *holder) && welmo::isWithin(path, opened)) {
            return false;
        }
    }
    if (*holder == home + "/Library/CloudStorage") {
        return true;
    }
    if (access.fullDiskAccess) {
        return false;
    }
    if (!access.userFolders) {
        return true;
    }
    return *holder != home + "/Desktop" && *holder != home + "/Documents" && *holder != home + "/Downloads";
}

// The path with the links in its folders resolved and its last component as it stands, since a
// link there is never walked; the text itself when the folders cannot be resolved.
std::string withFoldersResolved(const std::string& path) {
    if (path.empty() || path == "/") {
        return path;
    }
    std::error_code ec;
    auto parent = std::filesystem::canonical(platform::parentPath(path), ec);
    if (ec) {
        return path;
    }
    return welmo::standardPath(parent.string() + "/" + std::string(welmo::lastComponent(path)));
}

// Takes the node at `path` out of the tree below `n`, its sizes with it from every folder between.
std::optional<Node> detach(Node& n, const std::string& path) {
    for (auto it = n.children.begin(); it != n.children.end(); ++it) {
        if (it->path == path) {
            Node out = std::move(*it);
            n.children.erase(it);
            return out;
        }
        if (welmo::isWithin(path, it->path)) {
            auto out = detach(*it, path);
            if (out) {
                it->bytes -= out->bytes;
                it->files -= out->files;
                it->recentBytes -= out->recentBytes;
                // A folder that only led to it is no longer worth a row.
                if (it->bytes < kKeptChild && it->children.empty() && !it->lock) {
                    n.children.erase(it);
                }
                sortLargestFirst(n.children);
            }
            return out;
        }
    }
    return std::nullopt;
}

std::string resolved(const std::string& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

} // namespace

int64_t Progress::bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

int64_t Progress::files() const {
    std::lock_guard guard(lock_);
    return files_;
}

std::string Progress::path() const {
    std::lock_guard guard(lock_);
    return path_;
}

bool Progress::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void Progress::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

void Progress::publish(int64_t bytes, int64_t files, std::string_view path) {
    std::lock_guard guard(lock_);
    bytes_ = bytes;
    files_ = files;
    path_ = std::string(path);
}

Node Walker::Frame::node() && {
    std::vector<Node> kept;
    for (auto& child : children) {
        if (child.bytes >= kKeptChild || child.lock) {
            kept.push_back(std::move(child));
        }
    }
    sortLargestFirst(kept);
    if (kept.size() > kMostChildren) {
        kept.resize(kMostChildren);
    }
    Node n;
    n.name = std::move(name);
    n.path = std::move(path);
    n.bytes = bytes;
    n.files = files;
    n.children = std::move(kept);
    n.recentBytes = recent;
    return n;
}

Walker::Walker(Access access, std::string home, welmo::Date deadline, Progress& progress,
               const platform::FileTrees& trees)
    : access_(std::move(access)), home_(std::move(home)),
      protected_(protectedFolders(home_)), realAccess_{access_.fullDiskAccess, access_.userFolders, {}},
      realHome_(resolved(home_)), realProtected_(protectedFolders(realHome_)), deadline_(deadline),
      progress_(progress), trees_(trees),
      recentCutoff_(int64_t(std::floor(welmo::secondsSince1970(welmo::Clock::now()))) - kRecentSeconds) {
    for (const auto& folder : access_.allowed) {
        realAccess_.allowed.insert(resolved(folder));
    }
}

bool Walker::locked(std::string_view path) const {
    if (lockedBy(path, protected_, home_, access_)) {
        return true;
    }
    if (realIsText_) {
        return false;
    }
    std::string real = realRoot_;
    real += path.substr(std::min(root_.size(), path.size()));
    return lockedBy(real, realProtected_, realHome_, realAccess_);
}

std::optional<Node> Walker::walk(const std::string& root) {
    if (stopped) {
        return std::nullopt;
    }
    root_ = root;
    realRoot_ = withFoldersResolved(root);
    realIsText_ = realRoot_ == root_ && realHome_ == home_ && realAccess_.allowed == access_.allowed;
    // Folders the lock rule keeps closed are never read ahead either.
    auto walk = trees_.open(root, [this](std::string_view path) { return !locked(path); });
    if (!walk) {
        return std::nullopt;
    }
    std::optional<Node> result;
    int64_t index = 0;
    while (const platform::TreeEntry* entry = walk->next()) {
        if ((index + 1) % kProgressStep == 0) {
            progress_.publish(totalBytes, totalFiles, entry->path);
            if (progress_.cancelled() || welmo::Clock::now() > deadline_) {
                stopped = true;
                break;
            }
        }
        ++index;
        handle(*entry, *walk, result);
    }
    // A stopped walk still gives a closed tree of what it counted.
    while (!frames_.empty()) {
        closeTop(result);
    }
    return result;
}

void Walker::handle(const platform::TreeEntry& e, platform::FileTreeWalk& walk, std::optional<Node>& result) {
    switch (e.kind) {
    case TreeEntryKind::folder:
        if (locked(e.path)) {
            walk.skip();
            refuse(e.path, Lock::privacy);
        } else {
            Frame f;
            f.path = std::string(e.path);
            f.name = e.level == 0 ? f.path : std::string(welmo::lastComponent(e.path));
            if (e.level == 0) {
                rootDevice_ = e.device;
            }
            // Folders hold allocated blocks of their own on Linux file systems (none on the
            // platform the rules were written for); leaving them out would under-count every
            // folder. A mount point of another volume adds nothing.
            if (e.device == rootDevice_) {
                f.bytes = e.blocks * 512;
                totalBytes += f.bytes;
            }
            frames_.push_back(std::move(f));
        }
        break;
    case TreeEntryKind::folderAfter:
        // A skipped folder comes back here without a frame of its own.
        if (!frames_.empty() && frames_.back().path == e.path) {
            closeTop(result);
        }
        break;
    case TreeEntryKind::unreadableFolder:
    case TreeEntryKind::error:
        if (!frames_.empty() && frames_.back().path == e.path) {
            frames_.pop_back();
        }
        if (e.kind == TreeEntryKind::unreadableFolder) {
            refuse(e.path, Lock::noAccess);
        } else if (e.level > 0) {
            notCounted(e.path);
        }
        break;
    case TreeEntryKind::file:
    case TreeEntryKind::link:
    case TreeEntryKind::other:
        count(e);
        break;
    case TreeEntryKind::noStat:
        // A root that is not there already makes the report's root a no-access node.
        if (e.level > 0) {
            notCounted(e.path);
        }
        break;
    case TreeEntryKind::cycle: // counted where it was met first
        break;
    }
}

void Walker::notCounted(std::string_view path) {
    if (path.size() >= PATH_MAX) {
        ++uncounted.longPaths;
    } else {
        ++uncounted.unreadable;
    }
    std::string folder = frames_.empty() ? platform::parentPath(std::string(path)) : frames_.back().path;
    auto& folders = uncounted.folders;
    if (folders.size() < kMostUncountedFolders &&
        std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(std::move(folder));
    }
}

void Walker::refuse(std::string_view path, Lock lock) {
    Node n = lockedNode(path, lock);
    skipped.push_back(n);
    if (!frames_.empty()) {
        frames_.back().children.push_back(std::move(n));
    }
}

void Walker::closeTop(std::optional<Node>& result) {
    Node n = std::move(frames_.back()).node();
    frames_.pop_back();
    if (frames_.empty()) {
        result = std::move(n);
        return;
    }
    Frame& parent = frames_.back();
    parent.bytes += n.bytes;
    parent.files += n.files;
    parent.recent += n.recentBytes;
    parent.children.push_back(std::move(n));
}

void Walker::count(const platform::TreeEntry& e) {
    if (e.links > 1) {
        uint64_t key = e.inode ^ (uint64_t(uint32_t(e.device)) << 40);
        if (!seenInodes_.insert(key).second) {
            return;
        }
    }
    int64_t size = e.blocks * 512;
    totalBytes += size;
    totalFiles += 1;
    if (!frames_.empty()) {
        Frame& top = frames_.back();
        top.bytes += size;
        top.files += 1;
        // Recent by its change or by its arrival: a copy keeps an old modification time.
        if (recentCutoff_ <= std::max(e.modified, e.created)) {
            top.recent += size;
        }
    }
    if (e.kind == TreeEntryKind::file && size >= kBigFile) {
        bigFiles.push_back({std::string(e.path), size, welmo::Clock::from_time_t(time_t(e.modified))});
        if (bigFiles.size() > kBigFilesHeld) {
            sortLargestFirst(bigFiles);
            bigFiles.resize(kBigFilesKept);
        }
    }
}

std::string homePath() {
    return welmo::standardPath(platform::folders()->home());
}

bool hasFullDiskAccess() {
    return !platform::folders()->asksBeforeReadingUserFolders();
}

bool lock(const std::string& path, const std::string& home, const Access& access) {
    return lockedBy(path, protectedFolders(home), home, access);
}

std::string accessKey(const Access& access) {
    std::string key = access.fullDiskAccess ? "fda" : "-";
    if (access.userFolders) {
        key += "+user";
    }
    bool first = true;
    for (const auto& folder : access.allowed) { // a std::set is sorted as texts
        if (!first) {
            key += ",";
        }
        key += folder;
        first = false;
    }
    return key;
}

Report scan(const std::optional<std::string>& rawPath, const std::optional<Volume>& givenVolume,
            Access access, Progress& progress, std::string home, double budget) {
    const welmo::Date start = welmo::Clock::now();
    const auto mounted = volumes();

    home = welmo::standardPath(home);
    std::optional<std::string> path;
    if (rawPath) {
        path = welmo::standardPath(*rawPath, home);
    }
    std::set<std::string> allowed;
    for (const auto& folder : access.allowed) {
        allowed.insert(welmo::standardPath(folder, home));
    }
    access.allowed = std::move(allowed);

    std::optional<Volume> volume = givenVolume;
    if (!volume && path) {
        volume = volumeContaining(*path, mounted);
    }
    if (!volume) {
        for (const auto& v : mounted) {
            if (v.isStartup) {
                volume = v;
                break;
            }
        }
    }
    if (!volume) {
        volume = Volume{"/", "Mac", 0, 0, 0, true, true, ""};
    }

    // A whole volume is walked from its root as one tree, the startup volume too: its system
    // folders are counted as far as this account can read them.
    const std::string walkRoot = path ? *path : volume->path;

    // Held for the whole walk, whatever a test puts in the slot meanwhile.
    const auto trees = platform::fileTrees();
    Walker walker(access, home, deadlineAfter(start, budget), progress, *trees);
    std::optional<Node> walked = walker.walk(walkRoot);

    Report report;
    report.volume = *volume;
    if (!path) {
        Node root;
        if (walked) {
            root = std::move(*walked);
        } else {
            root.path = volume->path;
        }
        if (volume->isStartup) {
            // The owner's own folder stands beside the system's folders, not two levels down.
            if (home != root.path && welmo::isWithin(home, root.path)) {
                if (auto own = detach(root, home)) {
                    root.children.push_back(std::move(*own));
                }
            }
            // What this account could not read (other users, the system's private data) and what
            // no folder holds is the rest of the used space.
            int64_t rest = volume->usedBytes() - root.bytes;
            if (rest > 0) {
                Node unreadable;
                unreadable.name = kUnreadableName;
                unreadable.path = kUnreadablePath;
                unreadable.bytes = rest;
                unreadable.isFolder = false;
                root.children.push_back(std::move(unreadable));
                root.bytes += rest;
            }
            sortLargestFirst(root.children);
        }
        report.root = std::move(root);
        report.root.name = volume->name;
    } else if (walked) {
        report.root = std::move(*walked);
    } else {
        report.root = lockedNode(*path, Lock::noAccess);
    }

    report.bigFiles = std::move(walker.bigFiles);
    sortLargestFirst(report.bigFiles);
    if (report.bigFiles.size() > kBigFilesKept) {
        report.bigFiles.resize(kBigFilesKept);
    }
    for (auto& n : walker.skipped) {
        if (worthNaming(n, home)) {
            report.skipped.push_back(std::move(n));
        }
    }
    const welmo::Date now = welmo::Clock::now();
    report.fullDiskAccess = access.fullDiskAccess;
    report.date = now;
    report.seconds = welmo::secondsBetween(start, now);
    report.complete = !walker.stopped;
    if (walker.uncounted.longPaths > 0 || walker.uncounted.unreadable > 0) {
        report.uncounted = std::move(walker.uncounted);
    }
    report.accessKey = accessKey(access);
    report.advice = advise(report, home, kAdviceLimit);

    if (path) {
        report.recent = changes(report.root, std::nullopt, kMinimumGrowth, kChangesLimit, home);
    } else {
        auto baseline = DiskHistory::baseline(volume->path, report.accessKey, now);
        report.recent = changes(report.root, baseline ? std::optional(baseline->sizes) : std::nullopt,
                                kMinimumGrowth, kChangesLimit, home);
        if (baseline) {
            report.recentSince = baseline->date;
        }
        if (report.complete) {
            DiskHistory::saveSnapshot(report, now);
        }
    }
    return report;
}

} // namespace welmo::DiskUsage
