#include "platform/FileTree.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace welmo::platform {

namespace {
std::mutex gMutex;
std::shared_ptr<const FileTrees> gTrees;
} // namespace

const FileTrees& fileTrees() {
    std::lock_guard lock(gMutex);
    if (!gTrees) {
        // Half the processors, at most four: the scan runs beside the owner's work and the
        // kernel's lookups stop scaling well before that.
        unsigned helpers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        gTrees = makeFastFileTrees(helpers);
    }
    return *gTrees;
}

void setFileTrees(std::shared_ptr<const FileTrees> trees) {
    std::lock_guard lock(gMutex);
    gTrees = std::move(trees);
}

} // namespace welmo::platform
