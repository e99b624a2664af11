#include "core/store/WelmoStore.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Numbers.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Folders.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace welmo::WelmoStore {

namespace {
std::mutex gDirMutex;
std::optional<std::string> gDirectory;
bool gFolderChecked = false; // the folder was found usable; it is trusted from then on

std::mutex gSweepMutex;
std::map<std::string, std::chrono::steady_clock::time_point> gLastSweep;

const char* kActions = "actions.jsonl";
const char* kLineage = "lineage.json";
const char* kConsent = "cleanup-user-folders";

// A real action line is well under a kilobyte; the cap only bounds what a damaged log costs.
constexpr size_t kActionLineLimit = size_t(1) << 20;
// Maps of process keys to agents: thousands of entries at most, some tens of bytes each.
constexpr size_t kLineageLimit = size_t(8) << 20;
// A temporary file this old belongs to a writer that died; a live one finishes in milliseconds.
constexpr std::chrono::seconds kStaleTemporary{60};

platform::FolderState checkFolder() {
    const std::string& dir = directory();
    std::lock_guard lock(gDirMutex);
    if (gFolderChecked) {
        return platform::FolderState::usable;
    }
    auto state = platform::checkPrivateFolder(dir, 0700);
    gFolderChecked = state == platform::FolderState::usable;
    return state;
}

bool folderUsable() {
    return checkFolder() == platform::FolderState::usable;
}

// Once per folder and minute, so the sweep costs nothing against the writes every few seconds.
void sweepTemporaries(const std::string& folder) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(gSweepMutex);
        auto it = gLastSweep.find(folder);
        if (it != gLastSweep.end() && now - it->second < kStaleTemporary) {
            return;
        }
        gLastSweep[folder] = now;
    }
    platform::removeStaleTemporaries(folder, kStaleTemporary);
}
} // namespace

const std::string& directory() {
    std::lock_guard lock(gDirMutex);
    if (!gDirectory) {
        gDirectory = platform::joinPath(platform::folders()->applicationSupport(), "TovikWelmo");
    }
    return *gDirectory;
}

void setDirectory(std::string p) {
    std::lock_guard lock(gDirMutex);
    gDirectory = std::move(p);
    gFolderChecked = false;
}

void resetDirectory() {
    std::lock_guard lock(gDirMutex);
    gDirectory.reset();
    gFolderChecked = false;
}

std::string path(const std::string& name) {
    return platform::joinPath(directory(), name);
}

std::optional<std::string> folderProblem() {
    switch (checkFolder()) {
    case platform::FolderState::missing:
    case platform::FolderState::usable:
        return std::nullopt;
    case platform::FolderState::foreign:
        return "the store folder " + directory() + " belongs to another user; it is not used";
    case platform::FolderState::unusable:
        break;
    }
    return "the store folder " + directory() + " is not a folder of this user; it is not used";
}

std::optional<std::string> readBytes(const std::string& file, size_t limit) {
    if (!folderUsable()) {
        return std::nullopt;
    }
    return platform::readRegularFile(file, limit);
}

bool folderKnownUsable() {
    std::lock_guard lock(gDirMutex);
    return gFolderChecked;
}

namespace {

// Straight into the folder once it is known usable; the folders are made again only when that
// fails (someone removed them).
template <class Write> bool writeInto(const std::string& file, const Write& write) {
    std::string folder = platform::parentPath(file);
    if (folderKnownUsable()) {
        sweepTemporaries(folder);
        if (write()) {
            return true;
        }
    }
    // The store folder and every folder below it are private to the owner.
    platform::createDirectories(directory(), 0700);
    if (!folderUsable() || !platform::createDirectories(folder, 0700)) {
        return false;
    }
    sweepTemporaries(folder);
    return write();
}

} // namespace

namespace {

// Why this thread's last whole-file write failed.
thread_local std::optional<std::string> tWriteProblem;

// The folder of `file` below the store folder ("" for the store folder itself); nothing when the
// file lies elsewhere.
std::optional<std::string> folderInStore(const std::string& file) {
    const std::string& store = directory();
    const std::string folder = platform::parentPath(file);
    if (folder == store) {
        return "";
    }
    if (folder.size() > store.size() + 1 && folder.compare(0, store.size(), store) == 0 &&
        folder[store.size()] == '/') {
        return folder.substr(store.size() + 1);
    }
    return std::nullopt;
}

// Whether the folder an opening of the store's folders stopped at (what openOwnFolder names) is a
// link or a file where a folder belongs, as `error` tells: the folders below the store folder are
// opened by their names alone, without following a link, so ELOOP or ENOTDIR there says so of that
// very name. The store folder is opened by its whole path, where a folder above it may be what failed.
bool linkOrFile(int error, const std::string& stoppedAt) {
    if ((error != ELOOP && error != ENOTDIR) || stoppedAt.empty()) {
        return false;
    }
    struct stat st {};
    return stoppedAt != directory() || (::lstat(stoppedAt.c_str(), &st) == 0 && !S_ISDIR(st.st_mode));
}

std::string problemOf(int error, const std::string& stoppedAt) {
    if (linkOrFile(error, stoppedAt)) {
        return stoppedAt + " is a link or a file where a folder of the store belongs; nothing is written "
                           "through it";
    }
    if (error == EPERM) {
        return "a folder of the store belongs to another user";
    }
    if (error == ENOSPC) {
        return "the disk is full (" + std::string(std::strerror(error)) + ")";
    }
    if (error == EDQUOT) {
        return "the disk quota is used up (" + std::string(std::strerror(error)) + ")";
    }
    if (error == EROFS) {
        return "the store is on a read-only file system (" + std::string(std::strerror(error)) + ")";
    }
    return std::strerror(error);
}

} // namespace

bool writeBytes(const std::string& file, std::string_view bytes, platform::Durability durability) {
    auto below = folderInStore(file);
    if (!below) {
        return writeInto(file, [&] { return platform::writeFileAtomically(file, bytes, 0600, durability); });
    }
    // Folder by folder from the store folder down, none of them through a link, and the file
    // written in the very folder opened: a link put in the place of the store or of one of its
    // folders sends nothing elsewhere.
    std::string stoppedAt;
    platform::OwnedFd folder = platform::openOwnFolder(directory(), *below, true, 0700, &stoppedAt);
    if (folder.ok() && !folderUsable()) {
        tWriteProblem = folderProblem();
        return false;
    }
    if (folder.ok()) {
        sweepTemporaries(platform::parentPath(file));
        if (platform::writeFileAtomicallyAt(folder.get(), file.substr(file.find_last_of('/') + 1), bytes,
                                            0600, durability)) {
            tWriteProblem.reset();
            return true;
        }
    }
    tWriteProblem = problemOf(errno, stoppedAt);
    return false;
}

std::optional<std::string> writeProblem() {
    return tWriteProblem;
}

bool writeBytes(platform::RewrittenFile& file, std::string_view bytes) {
    return writeInto(file.path(), [&] { return file.write(bytes); });
}

std::string Action::id() const {
    return welmo::formatShortestWithPoint(welmo::secondsSince1970(date)) + "-" + welmo::formatInteger(pid);
}

WELMO_FIELDS(Action, WELMO_FIELD(date), WELMO_FIELD(actor), WELMO_FIELD(kind), WELMO_FIELD(pid),
             WELMO_FIELD(name), WELMO_FIELD(detail))

void appendAction(const Action& action) {
    auto line = encode(action);
    if (!line) {
        return;
    }
    platform::createDirectories(directory(), 0700);
    if (folderUsable()) {
        platform::appendLine(path(kActions), *line + "\n", 0600);
    }
}

std::vector<Action> readActions(size_t limit) {
    std::vector<Action> out;
    if (limit == 0 || !folderUsable()) {
        return out;
    }
    // Only the last `limit` non-empty lines are read and decoded, newest first; an overlong line
    // counts as one damaged line.
    auto lines = platform::lastLines(path(kActions), limit, kActionLineLimit);
    if (!lines) {
        return out;
    }
    for (const auto& line : *lines) {
        if (!line) {
            continue;
        }
        if (auto a = decode<Action>(*line)) {
            out.push_back(std::move(*a));
        }
    }
    return out;
}

std::vector<Action> RecentActions::read(size_t limit) {
    // Looked at before the read: an append between the two shows as a change at the next look.
    auto stamp = folderUsable() ? platform::fileStamp(path(kActions)) : std::nullopt;
    if (!stamp || stamp != stamp_ || limit != limit_) {
        actions_ = stamp ? reader_(limit) : std::vector<Action>{};
        stamp_ = stamp;
        limit_ = limit;
    }
    return actions_;
}

WELMO_FIELDS(HungMark, WELMO_FIELD(name), WELMO_FIELD(since))

void writeLineage(const Lineage& lineage) {
    std::string file = path(kLineage);
    if (lineage.empty() && !platform::pathExists(file)) {
        return;
    }
    saveJSON(lineage, file);
}

Lineage readLineage() {
    return load<Lineage>(path(kLineage), kLineageLimit).value_or(Lineage{});
}

bool userFoldersAllowed() {
    return folderUsable() && platform::pathExists(path(kConsent));
}

void setUserFoldersAllowed(bool allowed) {
    if (allowed) {
        saveJSON(welmo::Clock::now(), path(kConsent));
    } else {
        platform::removePath(path(kConsent));
    }
}

} // namespace welmo::WelmoStore
