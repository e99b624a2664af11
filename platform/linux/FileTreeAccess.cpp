#include "platform/FileTree.hpp"

#include <algorithm>
#include <thread>

namespace welmo::platform {

Slot<const FileTrees>& fileTreesSlot() {
    static auto& slot = *new Slot<const FileTrees>([] {
        // Half the processors, at most four: the scan runs beside the owner's work and the
        // kernel's lookups stop scaling well before that.
        unsigned helpers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        return makeFastFileTrees(helpers);
    });
    return slot;
}

} // namespace welmo::platform
