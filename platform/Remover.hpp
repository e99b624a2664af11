#pragma once
// The one way the cleanup removes files. A path is opened from "/" one component at a time and
// never through a symbolic link, so what is removed is what the path names as written; a removal
// never crosses a mount point: not into another file system, not into a bind mount of the same
// one, and an item that is itself a mount point is left alone.

#include "platform/Slot.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

// The names directly inside a folder, or why it cannot be listed.
struct FolderListing {
    std::vector<std::string> names; // "." and ".." left out, in the system's order
    std::optional<std::string> error;
};

class Remover {
  public:
    virtual ~Remover() = default;
    // Removes the file, link or folder at the absolute path with everything below it, on the mount
    // of the folder that holds it. Nothing on success, else the description of the first failure
    // (the rest is still tried); a mount point met on the way is left alone and named.
    virtual std::optional<std::string> removeTree(const std::string& path) const = 0;
    virtual FolderListing list(const std::string& folder) const = 0;
    // Moves the item to the Trash of its volume (platform/Trash), refusing a path through a link.
    // Nothing on success, else the reason.
    virtual std::optional<std::string> moveToTrash(const std::string& path) const = 0;
    // Whether the item at the path is the top of a mount (another file system or a bind mount),
    // told without following a link; false when the item cannot be reached.
    virtual bool isMountPoint(const std::string& path) const = 0;
};

// The description a removal gives for an item that is itself a mount point.
inline constexpr const char* kMountPointLeftAlone = "a mount point, left alone";

// The process-wide instance: the Linux one unless a test installed another.
Slot<const Remover>& removerSlot();
inline std::shared_ptr<const Remover> remover() {
    return removerSlot().get();
}

std::shared_ptr<const Remover> makeLinuxRemover();

} // namespace welmo::platform
