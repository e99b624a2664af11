#include "platform/FileTree.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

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
    default: // FTS_NS, FTS_NSOK (looked at by the walk below), FTS_DOT
        return TreeEntryKind::noStat;
    }
}

// The walk runs with FTS_NOSTAT: it looks at folders only for itself (to tell them, their device
// and cycles) and keeps no stat data, so each entry is looked at once here, with its birth time.
// A folder's facts, taken on its first visit, serve its last visit too.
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
        size_t level = size_t(std::max<short>(current_->fts_level, 0));
        switch (current_->fts_info) {
        case FTS_D:
            if (!look()) {
                entry_.kind = TreeEntryKind::noStat; // gone since the walk looked
            }
            if (folders_.size() <= level) {
                folders_.resize(level + 1);
            }
            folders_[level] = entry_;
            break;
        case FTS_DP:
        case FTS_DNR:
            if (level < folders_.size()) {
                const TreeEntry& first = folders_[level];
                entry_.device = first.device;
                entry_.inode = first.inode;
                entry_.links = first.links;
                entry_.blocks = first.blocks;
                entry_.modified = first.modified;
                entry_.created = first.created;
            }
            break;
        case FTS_NSOK: // the listing told it is no folder: not looked at by the walk
        case FTS_DC:
        case FTS_F:
        case FTS_SL:
        case FTS_SLNONE:
        case FTS_DEFAULT:
            if (!look()) {
                entry_.kind = TreeEntryKind::noStat;
            }
            break;
        default: // FTS_NS, FTS_ERR: no facts
            break;
        }
        return &entry_;
    }

    void skip() override {
        if (current_) {
            ::fts_set(fts_, current_, FTS_SKIP);
        }
    }

  private:
    // The facts lstat gives and the birth time; false when the entry cannot be looked at, or is
    // a folder where the walk saw none (changed since the listing, not entered).
    bool look() {
        struct statx sx {};
        if (::statx(AT_FDCWD, current_->fts_accpath, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            return false;
        }
        mode_t mode = mode_t(sx.stx_mode);
        if (current_->fts_info == FTS_NSOK) {
            if (S_ISDIR(mode)) {
                return false;
            }
            entry_.kind = S_ISREG(mode)   ? TreeEntryKind::file
                          : S_ISLNK(mode) ? TreeEntryKind::link
                                          : TreeEntryKind::other;
        }
        entry_.device = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
        entry_.inode = uint64_t(sx.stx_ino);
        entry_.links = uint64_t(sx.stx_nlink);
        entry_.blocks = int64_t(sx.stx_blocks);
        entry_.modified = int64_t(sx.stx_mtime.tv_sec);
        entry_.created = (sx.stx_mask & STATX_BTIME) ? int64_t(sx.stx_btime.tv_sec) : 0;
        return true;
    }

    FTS* fts_;
    FTSENT* current_ = nullptr;
    TreeEntry entry_;
    std::vector<TreeEntry> folders_; // by level: the facts of the folders open now
};

class FtsFileTrees final : public FileTrees {
  public:
    std::unique_ptr<FileTreeWalk> open(const std::string& root, MayEnter) const override {
        char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
        FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV | FTS_NOSTAT, nullptr);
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
