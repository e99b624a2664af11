#pragma once
// The kernel's own files under /proc and /sys, read through the one file reader: small whole
// files, first lines and integers, "Key: value kB" tables, folder listings and attribute writes.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::platform::linuxfs {

// The file's bytes, at most `limit`; nothing when it cannot be opened or read.
std::optional<std::string> readSmall(const std::string& path, size_t limit = 64 * 1024);

// One of a process's own /proc files (stat, status, statm, cmdline, …: they come whole in one read),
// `name` inside an open folder, read into `buffer`, which the caller keeps between files, so a
// reader that goes over every process allocates nothing. The view lives until the next use of
// `buffer`.
std::optional<std::string_view> readSmallAt(int folder, const char* name, std::string& buffer,
                                            size_t limit = 64 * 1024);

// The file's first line without trailing blanks; nothing when unreadable. sysfs reports a value it
// cannot give (a link without a speed) as a read error: nothing.
std::optional<std::string> readLine(const std::string& path);
// A whole decimal integer file ("42\n"); nothing when unreadable or not a number.
std::optional<int64_t> readInteger(const std::string& path);

// The first whitespace-separated integer after "key" at the start of a line ("MemTotal:", "btime").
std::optional<uint64_t> field(std::string_view text, std::string_view key);
// Each key's value as field() reads it, into the place of the same index in `values`.
void fields(std::string_view text, std::span<const std::string_view> keys,
            std::span<std::optional<uint64_t>> values);
// One integer, with surrounding whitespace allowed; nothing for anything else.
std::optional<int64_t> parseInteger(std::string_view text);
std::string_view trim(std::string_view text);

// Names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path);
bool exists(const std::string& path);
// The path with links resolved; nothing when it does not exist.
std::optional<std::string> canonical(const std::string& path);
// Replaces a small file's content, as sysfs attributes are written; false when refused.
bool writeText(const std::string& path, const std::string& text);

// A kernel table read again and again (/proc/stat, meminfo, net/dev, a sysfs attribute): opened
// once and read from its start each time, which spares the path lookup, the open and the close of
// every sample. Only files of procfs and sysfs are held, as the kernel makes them afresh on every
// read; any other file (a stand-in under another root) is opened for each read, so a replaced
// file is seen. A read that fails lets the file go: the next read opens the path again, so a
// device that went and came back is found. A missing file is looked for again after `retry`.
class KeptFile {
  public:
    explicit KeptFile(std::string path, std::chrono::seconds retry = std::chrono::seconds(0));
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The whole file (at most `limit` bytes) in `buffer`, which the caller keeps between reads; the
    // view lives until the next use of `buffer`. Nothing when it cannot be opened or read. With
    // `oneRead`, what the first read gives: a one-record file, or the head of a table.
    std::optional<std::string_view> read(std::string& buffer, size_t limit = 1 << 20, bool oneRead = false);
    const std::string& path() const { return path_; }
    // True while the file is held open.
    bool held() const;

  private:
    std::string path_;
    std::chrono::seconds retry_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::optional<std::chrono::steady_clock::time_point> missingSince_;
};

} // namespace welmo::platform::linuxfs
