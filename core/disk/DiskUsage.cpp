/*
 * Gives the disk-usage enums their text forms, lists the fields of each record type for
 * serialization through the project's macros, and implements two path searches on Node. Node::find
 * and Node::replace descend only into a child whose path holds the target, relying on each child's
 * path lying within its parent's. replace also carries the size change up through every ancestor
 * and keeps each changed level sorted largest first.
 */
#include "core/disk/DiskUsage.hpp"

#include "core/common/Fields.hpp"
#include "core/common/PathText.hpp"

namespace welmo::DiskUsage {

namespace {
constexpr json::RawValue<Safety> kSafeties[] = {
    {Safety::safe, "safe"}, {Safety::review, "review"}, {Safety::keep, "keep"}};
constexpr json::RawValue<Lock> kLocks[] = {{Lock::privacy, "privacy"}, {Lock::noAccess, "noAccess"}};
} // namespace

std::string_view text(Safety safety) {
    // A value with no text in the table falls back to "review"; for Lock below the fallback is
    // "noAccess".
    return json::rawOf(kSafeties, safety).value_or("review");
}

std::string_view text(Lock lock) {
    return json::rawOf(kLocks, lock).value_or("noAccess");
}

WELMO_RAW_VALUES(Safety, kSafeties, "unknown safety")
WELMO_RAW_VALUES(Lock, kLocks, "unknown lock")

namespace Actions {
WELMO_FIELDS(Cleanup)
WELMO_FIELDS(Uninstall, json::field("_0", &Self::path))
WELMO_FIELDS(Reveal, json::field("_0", &Self::path))
WELMO_FIELDS(Settings, json::field("_0", &Self::url))
WELMO_FIELDS(Nothing)
WELMO_ONE_OF(Action, "cleanup", "uninstall", "reveal", "settings", "none")
} // namespace Actions

WELMO_FIELDS(Kind, WELMO_FIELD(safety), WELMO_FIELD(what), WELMO_FIELD(whatRu), WELMO_FIELD(how),
             WELMO_FIELD(howRu), WELMO_FIELD(action))

WELMO_FIELDS(Node, WELMO_FIELD(name), WELMO_FIELD(path), WELMO_FIELD(bytes), WELMO_FIELD(files),
             WELMO_FIELD(children), WELMO_FIELD(lock), WELMO_FIELD(isFolder), WELMO_FIELD(recentBytes))

WELMO_FIELDS(BigFile, WELMO_FIELD(path), WELMO_FIELD(bytes), WELMO_FIELD(modified))

WELMO_FIELDS(Advice, WELMO_FIELD(path), WELMO_FIELD(name), WELMO_FIELD(bytes), WELMO_FIELD(kind))

WELMO_FIELDS(Change, WELMO_FIELD(path), WELMO_FIELD(name), WELMO_FIELD(bytes))

WELMO_FIELDS(Volume, WELMO_FIELD(path), WELMO_FIELD(name), WELMO_FIELD(totalBytes), WELMO_FIELD(freeBytes),
             WELMO_FIELD(purgeableBytes), WELMO_FIELD(isStartup), WELMO_FIELD(isInternal),
             WELMO_FIELD(format))

WELMO_FIELDS(Uncounted, WELMO_FIELD(longPaths), WELMO_FIELD(unreadable), WELMO_FIELD(folders))

WELMO_FIELDS(Report, WELMO_FIELD(volume), WELMO_FIELD(root), WELMO_FIELD(bigFiles), WELMO_FIELD(advice),
             WELMO_FIELD(skipped), WELMO_FIELD(fullDiskAccess), WELMO_FIELD(date), WELMO_FIELD(seconds),
             WELMO_FIELD(complete), WELMO_FIELD(recent), WELMO_FIELD(recentSince), WELMO_FIELD(accessKey),
             WELMO_FIELD(uncounted))

const Node* Node::find(std::string_view p) const {
    // Only children whose path holds p are searched, and the first match found is returned; null
    // when nothing in the subtree has that path.
    if (path == p) {
        return this;
    }
    for (const auto& child : children) {
        if (welmo::isWithin(p, child.path)) {
            if (const Node* found = child.find(p)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool Node::replace(const Node& node) {
    // The whole subtree at the matching path is overwritten, its children included.
    if (path == node.path) {
        *this = node;
        return true;
    }
    for (auto& child : children) {
        if (!welmo::isWithin(node.path, child.path)) {
            continue;
        }
        // The child's old sizes are taken before it is overwritten, so each level adds the same
        // difference. Replacing a 10 MiB node with a 4 MiB one lowers its parent and every
        // ancestor by 6 MiB.
        int64_t oldBytes = child.bytes;
        int64_t oldRecent = child.recentBytes;
        if (child.replace(node)) {
            bytes += child.bytes - oldBytes;
            recentBytes += child.recentBytes - oldRecent;
            sortLargestFirst(children); // `child` may move; it is not used after this
            return true;
        }
    }
    // No node has that path, and the tree is left unchanged.
    return false;
}

} // namespace welmo::DiskUsage

namespace welmo::DiskHistory {

WELMO_FIELDS(FreePoint, WELMO_FIELD(date), WELMO_FIELD(path), WELMO_FIELD(free))

} // namespace welmo::DiskHistory
