#pragma once
// The records of a disk scan: the report, its folder tree, big files, advice with the kind of each
// location, growth, volumes and the scan's permissions, with their one JSON form.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace welmo::DiskUsage {

// Ordered safe < review < keep.
enum class Safety : uint8_t { safe, review, keep };
// Why a folder was not entered.
enum class Lock : uint8_t { privacy, noAccess };

std::string_view text(Safety safety);
std::string_view text(Lock lock);

// The cases of what the owner is offered for a location.
namespace Actions {
struct Cleanup { // freed through the cleanup engine
    bool operator==(const Cleanup&) const = default;
};
struct Uninstall { // the application bundle at `path` goes through the uninstaller
    std::string path;
    bool operator==(const Uninstall&) const = default;
};
struct Reveal { // `path` is shown in the file manager
    std::string path;
    bool operator==(const Reveal&) const = default;
};
struct Settings { // a System Settings pane opens at `url`
    std::string url;
    bool operator==(const Settings&) const = default;
};
struct Nothing { // the case "none": nothing to offer
    bool operator==(const Nothing&) const = default;
};
WELMO_RECORD(Cleanup);
WELMO_RECORD(Uninstall);
WELMO_RECORD(Reveal);
WELMO_RECORD(Settings);
WELMO_RECORD(Nothing);
} // namespace Actions

// Stored as an object with the case name as its one key: {"cleanup":{}}, {"reveal":{"_0":path}}.
using Action =
    std::variant<Actions::Cleanup, Actions::Uninstall, Actions::Reveal, Actions::Settings, Actions::Nothing>;
namespace Actions {
WELMO_RECORD(Action);
} // namespace Actions

struct Kind {
    Safety safety = Safety::review;
    std::string what;
    std::string whatRu;
    std::string how;
    std::string howRu;
    Action action;
    bool operator==(const Kind&) const = default;
};

// One folder of the tree (or the pseudo-folder of the system part, `isFolder` false).
struct Node {
    std::string name;
    std::string path;
    int64_t bytes = 0; // everything counted below, dropped children included
    int64_t files = 0;
    std::vector<Node> children; // largest first
    std::optional<Lock> lock;   // only on a folder that was not entered
    bool isFolder = true;
    int64_t recentBytes = 0;

    // The node at `path` in this subtree.
    const Node* find(std::string_view path) const;
    // Puts a rescanned node in place, carrying the change of bytes and recent bytes up to this
    // node and re-sorting the children on the way; `files` stays. False when the path is not here.
    bool replace(const Node& node);

    bool operator==(const Node&) const = default;
};

struct BigFile {
    std::string path;
    int64_t bytes = 0;
    std::optional<welmo::Date> modified;
    bool operator==(const BigFile&) const = default;
};

struct Advice {
    std::string path;
    std::string name;
    int64_t bytes = 0; // for a folder this may be the remainder beside its advised sub-folders
    Kind kind;
    bool operator==(const Advice&) const = default;
};

struct Change {
    std::string path;
    std::string name;
    int64_t bytes = 0; // growth over the measured period
    bool operator==(const Change&) const = default;
};

struct Volume {
    std::string path;
    std::string name;
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;      // available for important use, purgeable space included
    int64_t purgeableBytes = 0; // the part of freeBytes only there after purging
    bool isStartup = false;
    bool isInternal = false;
    std::string format;

    int64_t usedBytes() const { return totalBytes > freeBytes ? totalBytes - freeBytes : 0; }
    bool operator==(const Volume&) const = default;
};

// Entries the walk met but could not count. A folder among them counts as one entry: nothing below
// it was walked.
struct Uncounted {
    int64_t longPaths = 0;  // their paths reach the system's limit of 4,096 bytes, so no call can name them
    int64_t unreadable = 0; // their facts could not be read: gone meanwhile, or in a folder that lets
                            // none be looked at
    std::vector<std::string>
        folders; // the folders holding them, in the order met, at most kMostUncountedFolders
    bool operator==(const Uncounted&) const = default;
};
inline constexpr size_t kMostUncountedFolders = 20;

struct Report {
    Volume volume;
    Node root;
    std::vector<BigFile> bigFiles;
    std::vector<Advice> advice;
    std::vector<Node> skipped;
    bool fullDiskAccess = false;
    welmo::Date date;
    double seconds = 0;
    bool complete = false;
    std::vector<Change> recent;
    std::optional<welmo::Date> recentSince;
    std::string accessKey;
    std::optional<Uncounted> uncounted; // absent when the walk counted everything it met
    bool operator==(const Report&) const = default;
};

// The startup volume's used space that no readable folder holds: other users' files, the system's
// private data, file-system overhead. Not a folder; the path only names it.
inline constexpr const char* kUnreadablePath = "(unreadable)";
inline constexpr const char* kUnreadableName = "Unreadable and not counted";

// The permissions of one scan; no JSON form.
struct Access {
    bool fullDiskAccess = false;
    bool userFolders = false;      // the owner allowed Desktop, Documents and Downloads
    std::set<std::string> allowed; // protected folders the owner opened for this scan
};

WELMO_RECORD(Safety);
WELMO_RECORD(Lock);
WELMO_RECORD(Kind);
WELMO_RECORD(Node);
WELMO_RECORD(BigFile);
WELMO_RECORD(Advice);
WELMO_RECORD(Change);
WELMO_RECORD(Volume);
WELMO_RECORD(Uncounted);
WELMO_RECORD(Report);

// Largest first, keeping the order of equal sizes; every list of sized things is sorted this way.
template <class T> void sortLargestFirst(std::vector<T>& items);

} // namespace welmo::DiskUsage

namespace welmo::DiskHistory {

// One free-space reading of a volume.
struct FreePoint {
    welmo::Date date;
    std::string path;
    int64_t free = 0;
    bool operator==(const FreePoint&) const = default;
};

WELMO_RECORD(FreePoint);

} // namespace welmo::DiskHistory

#include <algorithm>

template <class T> void welmo::DiskUsage::sortLargestFirst(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.bytes > b.bytes; });
}
