#include "platform/FileTree.hpp"

#include <fts.h>
#include <sys/stat.h>

namespace welmo::platform {

namespace {

TreeEntryKind kindOf(int info) {
    switch (info) {
    case FTS_D:
        return TreeEntryKind::folder;
    case FTS_DP:
        return TreeEntryKind::folderAfter;
    case FTS_DNR:
        return TreeEntryKind::unreadableFolder;
    case FTS_DC:
        return TreeEntryKind::cycle;
    case FTS_F:
        return TreeEntryKind::file;
    case FTS_SL:
    case FTS_SLNONE:
        return TreeEntryKind::link;
    case FTS_DEFAULT:
        return TreeEntryKind::other;
    case FTS_ERR:
        return TreeEntryKind::error;
    default: // FTS_NS, FTS_NSOK, FTS_DOT
        return TreeEntryKind::noStat;
    }
}

class FtsWalk final : public FileTreeWalk {
  public:
    explicit FtsWalk(FTS* fts) : fts_(fts) {}
    ~FtsWalk() override { ::fts_close(fts_); }

    const TreeEntry* next() override {
        current_ = ::fts_read(fts_);
        if (!current_) {
            return nullptr;
        }
        entry_ = TreeEntry{};
        entry_.kind = kindOf(current_->fts_info);
        entry_.path = std::string_view(current_->fts_path, current_->fts_pathlen);
        entry_.level = current_->fts_level;
        bool facts = current_->fts_statp && entry_.kind != TreeEntryKind::noStat &&
                     entry_.kind != TreeEntryKind::error;
        if (facts) {
            const struct stat& st = *current_->fts_statp;
            entry_.device = uint64_t(st.st_dev);
            entry_.inode = uint64_t(st.st_ino);
            entry_.links = uint64_t(st.st_nlink);
            entry_.blocks = int64_t(st.st_blocks);
            entry_.modified = int64_t(st.st_mtim.tv_sec);
        }
        return &entry_;
    }

    void skip() override {
        if (current_) {
            ::fts_set(fts_, current_, FTS_SKIP);
        }
    }

  private:
    FTS* fts_;
    FTSENT* current_ = nullptr;
    TreeEntry entry_;
};

class FtsFileTrees final : public FileTrees {
  public:
    std::unique_ptr<FileTreeWalk> open(const std::string& root, MayEnter) const override {
        char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
        FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
        if (!fts) {
            return nullptr;
        }
        return std::make_unique<FtsWalk>(fts);
    }
};

} // namespace

std::shared_ptr<const FileTrees> makeFtsFileTrees() {
    return std::make_shared<FtsFileTrees>();
}

} // namespace welmo::platform
