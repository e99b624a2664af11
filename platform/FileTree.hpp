#pragma once
// A physical walk over a file tree that never leaves the root's device: every entry once, folders
// before and after their contents, in the order the file system lists them, with the few stat
// facts a disk scan needs. No symbolic link is followed and the working folder never changes.

#include "platform/Slot.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace welmo::platform {

enum class TreeEntryKind : uint8_t {
    folder,           // before its contents
    folderAfter,      // after its contents; right after `folder` for one skipped or on another device
    unreadableFolder, // its contents cannot be listed; comes after `folder`, with no `folderAfter`
    cycle,            // a folder that is one of its own ancestors; not entered
    file,             // a regular file
    link,             // a symbolic link
    other,            // fifo, socket, device
    noStat,           // an entry whose facts cannot be read
    error,            // a folder the walk failed on after entering it
};

struct TreeEntry {
    TreeEntryKind kind = TreeEntryKind::noStat;
    std::string_view path; // valid until the next entry
    int level = 0;         // 0 for the root
    // The entry's facts; all 0 for noStat and error.
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    int64_t blocks = 0;   // allocated blocks of 512 bytes
    int64_t modified = 0; // seconds since 1970
    int64_t created = 0;  // birth time in seconds since 1970; 0 where the file system keeps none
};

class FileTreeWalk {
  public:
    virtual ~FileTreeWalk() = default;
    // The next entry, or nothing at the end.
    virtual const TreeEntry* next() = 0;
    // The folder just returned as `folder` is not entered; it comes back as `folderAfter`.
    virtual void skip() = 0;
};

// Whether the caller may enter a folder; a walk that reads ahead reads no folder it refuses.
using MayEnter = std::function<bool(std::string_view path)>;

class FileTrees {
  public:
    virtual ~FileTrees() = default;
    // Nothing when the walk cannot start; a root that is missing or unreadable still gives a
    // walk, whose entries say so. The caller still skips the folders `mayEnter` refuses.
    virtual std::unique_ptr<FileTreeWalk> open(const std::string& root, MayEnter mayEnter = {}) const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const FileTrees>& fileTreesSlot();
inline std::shared_ptr<const FileTrees> fileTrees() {
    return fileTreesSlot().get();
}

// The BSD file-tree walk (fts) with physical, no-chdir and one-device options; its entries carry
// their birth time too, so both walks give the same facts.
std::shared_ptr<const FileTrees> makeFtsFileTrees();
// The same entries in the same order, read by `threads` threads ahead of the caller (none: only
// on the caller's thread), each folder listed through its own descriptor.
std::shared_ptr<const FileTrees> makeFastFileTrees(unsigned threads);

} // namespace welmo::platform
