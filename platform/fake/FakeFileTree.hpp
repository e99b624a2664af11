#pragma once

#include "platform/FileTree.hpp"

#include <map>
#include <string>
#include <vector>

namespace welmo::platform::fake {

// Walks that return scripted entries; a skipped folder's entries up to its `folderAfter` are left
// out. A root without a script cannot be opened.
class FakeFileTrees final : public FileTrees {
  public:
    struct Entry {
        TreeEntryKind kind;
        std::string path;
        int level = 0;
        int64_t blocks = 0;
        uint64_t links = 1;
        uint64_t inode = 0;
        int64_t modified = 0;
        uint64_t device = 1;
        int64_t created = 0;
    };
    std::map<std::string, std::vector<Entry>> scripts;

    std::unique_ptr<FileTreeWalk> open(const std::string& root, MayEnter mayEnter = {}) const override;
};

} // namespace welmo::platform::fake
