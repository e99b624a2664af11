/*
 * Opens a walk over the root's scripted entries and ignores MayEnter. The walk reads the script by
 * reference, so the script must stay alive and unchanged while the walk runs.
 */
#include "platform/fake/FakeFileTree.hpp"

namespace welmo::platform::fake {

namespace {

class ScriptedWalk final : public FileTreeWalk {
  public:
    explicit ScriptedWalk(const std::vector<FakeFileTrees::Entry>& script) : script_(script) {}

    const TreeEntry* next() override {
        // If no matching folderAfter follows, the walk simply ends here.
        if (skipping_) {
            // Leave out the folder's contents; its closing visit is the next entry.
            while (next_ < script_.size() &&
                   !(script_[next_].kind == TreeEntryKind::folderAfter && script_[next_].path == skipped_)) {
                ++next_;
            }
            skipping_ = false;
        }
        if (next_ >= script_.size()) {
            return nullptr;
        }
        const auto& e = script_[next_++];
        // entry_ is reused, so the returned pointer holds only until the next call.
        entry_ =
            TreeEntry{e.kind, e.path, e.level, e.device, e.inode, e.links, e.blocks, e.modified, e.created};
        return &entry_;
    }

    void skip() override {
        skipping_ = true;
        // The folder to skip is the entry that next last returned.
        skipped_ = std::string(entry_.path);
    }

  private:
    const std::vector<FakeFileTrees::Entry>& script_;
    size_t next_ = 0;
    bool skipping_ = false;
    std::string skipped_;
    TreeEntry entry_;
};

} // namespace

std::unique_ptr<FileTreeWalk> FakeFileTrees::open(const std::string& root, MayEnter) const {
    auto it = scripts.find(root);
    if (it == scripts.end()) {
        return nullptr;
    }
    return std::make_unique<ScriptedWalk>(it->second);
}

} // namespace welmo::platform::fake
