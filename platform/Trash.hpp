#pragma once
// The user's Trash as desktop file managers keep it: the home Trash in the data folder, and a
// ".Trash-UID" folder at the top of any other mount. An item never leaves its device.

#include "platform/Slot.hpp"

#include <memory>
#include <string>

namespace welmo::platform {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves the item at the absolute path into the Trash of its volume and returns the path of the
    // trashed copy. Throws std::system_error carrying the errno of the failure; the item then
    // stays where it was.
    virtual std::string moveToTrash(const std::string& path) const = 0;
};

// The process-wide Trash: the Linux one over the user's data folder unless a test set another.
Slot<const Trash>& trashSlot();
inline std::shared_ptr<const Trash> trash() {
    return trashSlot().get();
}

// The Linux Trash whose home Trash is `homeTrash` (the data folder + "/Trash").
std::shared_ptr<const Trash> makeLinuxTrash(std::string homeTrash);

} // namespace welmo::platform
