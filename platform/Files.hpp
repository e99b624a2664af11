#pragma once
// File primitives every store file goes through: private folders and files, whole atomic
// replacement, appends of one whole line, and advisory locks between processes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Creates the folder and any missing parents; every folder it creates gets `mode` whatever the umask.
bool createDirectories(const std::string& path, mode_t mode = 0700);

// The whole file (its first `limit` bytes at most), or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path, size_t limit = SIZE_MAX);

// Writes a temporary file in the same folder (its name never ends in ".json"), syncs it and
// renames it over `path`, so readers see the old file or the new one, whole. Creates the parent.
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Appends `bytes` with one write on an O_APPEND descriptor, creating the file with `mode`. When the
// file's last byte is not a line feed, a line feed goes first so a torn line never swallows this one.
bool appendLine(const std::string& path, std::string_view bytes, mode_t mode = 0600);

bool pathExists(const std::string& path);
bool removePath(const std::string& path);

std::string parentPath(const std::string& path);
std::string joinPath(const std::string& a, const std::string& b);

// An exclusive flock held on `path` (created 0600) for the life of the object.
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

} // namespace platform
