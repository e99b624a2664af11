#pragma once
// File primitives every store file goes through: private folders and files, whole atomic
// replacement, appends of one whole line, and advisory locks between processes.

#include "platform/OwnedFd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace welmo::platform {

// The user that private files and folders must belong to: the effective user of this process.
uid_t currentUser();

// Creates the folder and any missing parents; every folder it creates gets `mode` whatever the umask.
bool createDirectories(const std::string& path, mode_t mode = 0700);

// How a private file is opened: never blocking, never through a symbolic link in the last
// component (unless followLink), and only when it is a regular file of `owner` (any owner when unset).
struct OpenRules {
    std::optional<uid_t> owner = currentUser();
    bool followLink = false;
};

// How a whole file is read.
struct ReadOptions {
    size_t limit = SIZE_MAX;
    // A file longer than the limit gives nothing, not its first `limit` bytes.
    bool refuseLonger = false;
    // Set for private files; unset, any file is read as it comes.
    std::optional<OpenRules> rules;
    // Set for files that the kernel hands over whole whenever the buffer can take them (the
    // one-record files of a process under /proc): a short read is their end, which saves the read
    // that would return nothing. Files on disk and /proc tables of many records (vmstat,
    // mountinfo) come a page at a time, and a short read says nothing about their end.
    bool wholeInOneRead = false;
    // Read from offset 0 whatever an earlier read left (a file held open between reads: procfs and
    // sysfs make the text anew for a read at offset 0).
    bool fromStart = false;
};

// The one reader of whole files, every other one is built on it: `name` relative to the open
// `folder` (AT_FDCWD for a path), read into `buffer`, which grows as needed and which a caller that
// goes over many files keeps, so it allocates nothing per file. The view lives until the next use
// of `buffer`. Nothing when the file cannot be opened or read, or breaks the options.
std::optional<std::string_view> readFileAt(int folder, const char* name, std::string& buffer,
                                           const ReadOptions& options = {});

// The same for a file the caller opened (and closes), which may want its status first; the rules
// of the options are the caller's to check.
std::optional<std::string_view> readOpened(int fd, std::string& buffer, const ReadOptions& options = {});

// The whole file (its first `limit` bytes at most), or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path, size_t limit = SIZE_MAX);

// The whole of a private file, or nothing when it cannot be opened under the rules or holds more
// than `limit` bytes: a pipe, device or link in its place never blocks the reader nor grows memory.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit,
                                           const OpenRules& rules = {});

// The last `count` non-empty lines of a private file, last first, read back from the end only as
// far as they reach. A line longer than `maxLine` bytes comes back as nothing, in its place, and is
// never held whole. Nothing when the file cannot be opened under the rules.
std::optional<std::vector<std::optional<std::string>>> lastLines(const std::string& path, size_t count,
                                                                 size_t maxLine, const OpenRules& rules = {});

enum class FolderState { missing, usable, foreign, unusable };
// Checks a private folder that exists or not: one of `owner` whose mode is not `mode` is set back to
// it; one of another user, or anything that is not a folder, is not to be used.
FolderState checkPrivateFolder(const std::string& path, mode_t mode, uid_t owner = currentUser());

// Whether a file replaced whole waits for its bytes to reach the disk before it takes the place of
// the old one. A file rewritten every few seconds, whose contents are stale soon after anyway, needs
// only that readers never see it torn: `replaceOnly` spares the disk a flush each time.
enum class Durability { synced, replaceOnly };

// Writes a temporary file in the same folder (its name never ends in ".json"), syncs it (unless
// `replaceOnly`) and renames it over `path`, so readers see the old file or the new one, whole.
// Creates the parent.
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                         Durability durability = Durability::synced);

// A file one writer replaces whole again and again (the status file, every few seconds), never
// synced: readers see the old file or the new one, whole, a regular file of `mode`, as with
// writeFileAtomically. The bytes go into a spare file kept open beside it, hidden and named as a
// temporary file (so a killed writer's spare is swept), which then trades names with the file: the
// old file becomes the next spare. No file is made or freed per write, which on ext4 spares a
// writeback and the discard of the old file's blocks. The spare is only written while no one else has
// it open (a reader still holding the file before the trade) and while its name is still the file
// held; otherwise, and where the file system cannot trade names or tell that a file is open, the
// write goes through a new temporary file and the pair is made again. Not for use from two threads
// at once; the parent folder is created when missing.
class RewrittenFile {
  public:
    explicit RewrittenFile(std::string path, mode_t mode = 0600);
    // Closes both files; the spare is removed while its name still is ours.
    ~RewrittenFile();
    RewrittenFile(const RewrittenFile&) = delete;
    RewrittenFile& operator=(const RewrittenFile&) = delete;

    const std::string& path() const { return path_; }
    // The spare's path: "." + the file's name + ".spare0", in the same folder.
    const std::string& sparePath() const { return sparePath_; }
    bool write(std::string_view bytes);

  private:
    struct Held {
        int fd = -1;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    enum class Outcome { written, refused, unsupported };
    Outcome writeSpare(std::string_view bytes);
    bool startPair(std::string_view bytes);
    Held createSpare();
    void drop();

    std::string path_;
    std::string sparePath_;
    mode_t mode_;
    Held current_;
    Held spare_;
    bool probed_ = false;
    bool pairs_ = true; // the file system trades names and tells open files
};

// The folder `below` inside the folder `base` (plain names joined by "/"; empty: `base` itself),
// opened step by step from `base` down, `base` included, without following a symbolic link at any
// step: a link put in the place of one of them is refused (ELOOP or ENOTDIR), never gone through.
// Each folder must belong to the current user (EPERM otherwise); with `create` a missing one is made
// with `mode`, `base` with its parents. A descriptor that is not ok, with errno set, when it fails;
// `stoppedAt`, when given, then gets the folder it could not open (`base`, or a folder below it).
OwnedFd openOwnFolder(const std::string& base, std::string_view below, bool create, mode_t mode = 0700,
                      std::string* stoppedAt = nullptr);

// writeFileAtomically for the file `name` in the open folder `folder`: the temporary file is made
// and takes the name in that very folder, wherever a path to it leads by now. errno tells why it
// failed.
bool writeFileAtomicallyAt(int folder, const std::string& name, std::string_view bytes, mode_t mode = 0600,
                           Durability durability = Durability::synced);

enum class CreateResult { created, exists, failed };
// Writes the bytes whole to a new file at `path` (through a synced temporary file, created with
// O_EXCL and `mode`, as writeFileAtomically does) only while nothing lies there: a file another
// process put there first is never replaced, and the caller learns `exists`.
CreateResult createFileExclusively(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Removes the temporary files of writeFileAtomically that a writer killed mid-write left in
// `folder`: only regular files of the current user named as those are, unchanged for `age` or more.
void removeStaleTemporaries(const std::string& folder, std::chrono::seconds age);

// Appends `bytes` with one write on an O_APPEND descriptor, creating the file with `mode`. When the
// file's last byte is not a line feed, a line feed goes first so a torn line never swallows this one.
// Only a regular file of the current user is appended to, never through a symbolic link.
bool appendLine(const std::string& path, std::string_view bytes, mode_t mode = 0600);

bool pathExists(const std::string& path);
bool removePath(const std::string& path);

// What tells one state of a file from another without reading it: the file itself (another one put
// in its place has another), its size, and when its bytes and its entry last changed, to the
// nanosecond where the file system keeps that.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` itself (a symbolic link is not followed); nothing when it is not there.
std::optional<FileStamp> fileStamp(const std::string& path);

// The names in a folder ("." and ".." left out, hidden names kept), in the system's order; nothing
// when it cannot be listed. Nothing about the entries is asked.
std::optional<std::vector<std::string>> folderEntries(const std::string& path);

// The process's working folder, of any length; nothing when it cannot be told (it was removed).
std::optional<std::string> workingFolder();

std::string parentPath(const std::string& path);

// The program file `name` in the folder of the running program, when it is there and executable:
// the programs installed together find each other this way.
std::optional<std::string> auxiliaryExecutable(const std::string& name);
std::string joinPath(const std::string& a, const std::string& b);

// An exclusive flock held on `path` (created 0600) for the life of the object; not locked when
// `path` is a symbolic link or anything but a regular file of the current user.
class FileLock {
  public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace welmo::platform
